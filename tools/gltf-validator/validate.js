// Validates GLB files with the Khronos glTF validator and prints every issue it reports.
//
//   node validate.js [--strict] FILE [[--strict] FILE]...
//
// Exits 1 when a file has an error or a warning, or, for a file named right after --strict,
// an info too; 2 when the validator is missing or a file cannot be read or parsed at all.
'use strict';

const fs = require('fs');
const path = require('path');

let validator;
try {
    validator = require('gltf-validator');
} catch (e) {
    console.error('gltf-validator is not installed in ' + __dirname + ': run tools/setup');
    process.exit(2);
}

const severities = ['error', 'warning', 'info', 'hint'];

async function check(file, strict) {
    const bytes = fs.readFileSync(file);
    const report = await validator.validateBytes(new Uint8Array(bytes), {
        uri: path.basename(file),
        maxIssues: 100,
    });
    const issues = report.issues;
    const bad = issues.numErrors > 0 || issues.numWarnings > 0 || (strict && issues.numInfos > 0);
    console.log(`${bad ? 'FAIL' : 'ok'} ${path.basename(file)}${strict ? ' (strict)' : ''}: ` +
        `${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
        `${issues.numInfos} infos, ${issues.numHints} hints`);
    for (const m of issues.messages) {
        console.log(`  ${severities[m.severity] || m.severity} ${m.code} ${m.pointer || ''}: ` +
            m.message);
    }
    return !bad;
}

async function main() {
    let strict = false;
    let files = 0;
    let passed = true;
    for (const arg of process.argv.slice(2)) {
        if (arg === '--strict') {
            strict = true;
            continue;
        }
        passed = (await check(arg, strict)) && passed;
        strict = false;
        ++files;
    }
    if (files === 0) {
        console.error('usage: node validate.js [--strict] FILE [[--strict] FILE]...');
        process.exit(2);
    }
    process.exit(passed ? 0 : 1);
}

main().catch((error) => {
    console.error(String(error));
    process.exit(2);
});
