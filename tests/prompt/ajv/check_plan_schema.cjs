// Checks the strict plan schema with a real JSON Schema validator (Ajv, strict mode off): the document
// must compile, and sample plans must be admitted or refused as the plan rules say.
// Usage: node check_plan_schema.cjs PLAN_SCHEMA_JSON   (Ajv from NODE_PATH; exit 77 when it is missing)
'use strict';
const fs = require('fs');

let Ajv;
try {
  Ajv = require('ajv');
} catch {
  console.log('ajv is not installed: cmake --build <build folder> --target plan_schema_check_tools');
  process.exit(77);
}

const schema = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const validate = new Ajv({ strict: false, allErrors: false }).compile(schema);

const toast = { op: 'toast', message: 'hi' };
const plan = (...actions) => ({ message: 'ok', actions });
const cases = [
  [plan({ op: 'run_circuit' }), true],
  [{ message: 'm'.repeat(101), actions: [{ op: 'run_circuit' }] }, false],
  [plan(), false],
  [plan(...Array(40).fill(toast)), true],
  [plan(...Array(41).fill(toast)), false],
  [{ ...plan({ op: 'run_circuit' }), extra: 1 }, false],
  [plan({ op: 'launch_rocket' }), false],
  [plan({ op: 'run_circuit', speed: 2 }), false],
  [plan({ op: 'spreadsheet_set_cells', range: 'A1', value: 3 }), true],
  [plan({ op: 'spreadsheet_set_cells', range: 'A1:B2', values: [1, ['x', true]] }), true],
  [plan({ op: 'spreadsheet_set_cells', cells: [{ ref: 'AA10', value: 'x' }] }), true],
  [plan({ op: 'spreadsheet_set_cells', range: 'a1', value: 3 }), false],
  [plan({ op: 'storage_create', kind: 'videos' }), true],
  [plan({ op: 'storage_create', kind: 'folder' }), false],
  [plan({ op: 'storage_open', path: 'a/b.tess' }), true],
  [plan({ op: 'storage_open', path: '/etc' }), false],
  [plan({ op: 'storage_open', path: '\\share' }), false],
  [plan({ op: 'storage_open', path: 'a\nb' }), false],
  [plan({ op: 'load_algorithm', name: 'shor', params: { modulus: 21 } }), true],
  [plan({ op: 'load_algorithm', name: 'shor', params: { modulus: 22 } }), false],
  [plan({ op: 'compose_circuit', parts: [{ type: 'prepare', kind: 'plus' },
    { type: 'algorithm', name: 'qft', params: { numQubits: 3 } }, { type: 'code', code: 'x' }] }), true],
  [plan({ op: 'compose_circuit', parts: [{ type: 'code' }] }), false],
  [plan({ op: 'annotate' }), true],
  [plan({ op: 'comment_code', from: 0 }), false],
];

let failed = 0;
for (const [value, expected] of cases) {
  if (validate(value) !== expected) {
    failed++;
    console.log(`expected ${expected ? 'valid' : 'invalid'}: ${JSON.stringify(value).slice(0, 200)}`);
  }
}
console.log(`${cases.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
