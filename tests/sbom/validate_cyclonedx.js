// Validates CycloneDX 1.5 JSON documents against the schema with
// CycloneDX's own library and its ajv validators (strict: formats too).
// Usage: node validate_cyclonedx.js NODE_MODULES_DIR FILE...
// Prints "valid FILE" or the schema's errors per file; exit 1 when any
// file is not valid.
const path = require('path');
const modules = process.argv[2];
const { Validation } = require(path.join(modules, '@cyclonedx', 'cyclonedx-library'));
// The schema version, as the library names its versions.
const CYCLONEDX_VERSION = '1.5';
const fs = require('fs');

async function main() {
  const validator = new Validation.JsonStrictValidator(CYCLONEDX_VERSION);
  let failed = false;
  for (const file of process.argv.slice(3)) {
    const errors = await validator.validate(fs.readFileSync(file, 'utf8'));
    if (errors === null) {
      console.log('valid ' + file);
    } else {
      failed = true;
      console.log('invalid ' + file + ': ' + JSON.stringify(errors, null, 1));
    }
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.log('error: ' + e); process.exit(2); });
