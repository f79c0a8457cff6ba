// A Node.js application with a native add-on and its DLLs (the image
// library's Windows build): resizes the PNG named by the first argument to
// the width given second, writes it to the third, and prints the result's
// metadata as JSON. A file that is not an image ends it with exit code 3.
'use strict';
const sharp = require('sharp');

const [input, width, output] = process.argv.slice(2);
sharp(input).resize(Number(width)).png().toFile(output).then(
  (info) => { process.stdout.write(JSON.stringify(info) + '\n'); },
  (error) => { process.stderr.write('resize: ' + error.message + '\n'); process.exitCode = 3; });
