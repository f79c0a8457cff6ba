// A small Node.js application for the tests of packed interpreted
// applications. Prints one JSON record on stdout: its arguments, the
// current directory, what it read on stdin, and what a child process of the
// runtime itself (started with process.execPath) wrote to the file named by
// the first argument; then ends with the code given as --exit=N (0 if none).
// Under Wine 8 Node.js cannot write to a pipe, so the child writes a file.
'use strict';
const fs = require('fs');
const path = require('path');
const child_process = require('child_process');

const args = process.argv.slice(2);
const child_file = path.resolve(args[0]);
const child = child_process.spawnSync(process.execPath,
  ['-e', 'require("fs").writeFileSync(process.argv[1], JSON.stringify(process.argv.slice(2)))', child_file,
   'child arg', 'back\\slash "quoted"'],
  {stdio: 'ignore'});
const record = {
  args: args,
  cwd: process.cwd(),
  stdin: fs.readFileSync(0, 'utf8'),
  child_status: child.status,
  child_wrote: fs.existsSync(child_file) ? JSON.parse(fs.readFileSync(child_file, 'utf8')) : null,
  beside_script: fs.readdirSync(__dirname).sort(),
};
fs.rmSync(child_file, {force: true});
process.stdout.write(JSON.stringify(record) + '\n');
const exit = args.find((a) => a.startsWith('--exit='));
process.exitCode = exit ? Number(exit.slice(7)) | 0 : 0;
