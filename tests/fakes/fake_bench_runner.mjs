// A stand-in for the maker's benchmark runner, as strict about its side of the contract as the real one:
// it reads the five TESS_BENCH_* variables, asks the bridge's benchmark endpoint for one plan per task
// with the run key, writes its progress record (through a temporary name) after each step, and ends
// after the task under way once the stop file exists. Tests place it as local-bench.mjs and steer it with
// fake-mode.json in its folder (its working folder):
//   mode   "run" (default) | "hang" | "hang-with-child" (starts a grandchild first) | "crash" (exit 3)
//   tasks  number of tasks (default 3)
//   hold   {task, until}: after task `task`'s plan request, wait until the file `until` ("stop": the
//          stop file; any other name: that file in the working folder) exists, then finish the task
//   lines  lines written to each of standard output and standard error at start (default 1)
// It writes seen.json (what it was given), results.json (each task's answer) and child.pid.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';

const env = process.env;
const names = ['TESS_BENCH_URL', 'TESS_BENCH_KEY', 'TESS_BENCH_PROGRESS', 'TESS_BENCH_STOP', 'TESS_BENCH_APP'];
const config = fs.existsSync('fake-mode.json') ? JSON.parse(fs.readFileSync('fake-mode.json', 'utf8')) : {};
const mode = config.mode ?? 'run';
const tasks = config.tasks ?? 3;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Every file the tests read is replaced whole, so that a test never reads one half-written.
const writeWhole = (file, text) => {
  fs.writeFileSync(file + '.tmp', text);
  fs.renameSync(file + '.tmp', file);
};

for (const name of names) {
  if (!env[name]) { console.error(`missing ${name}`); process.exit(2); }
}
const app = JSON.parse(env.TESS_BENCH_APP);
writeWhole('seen.json', JSON.stringify({
  argv: process.argv.slice(1),
  cwd: process.cwd(),
  stdin: fs.readlinkSync('/proc/self/fd/0'),
  env: Object.fromEntries(names.map((name) => [name, env[name]])),
  inherited: env.TESSARIN_TEST_TMP ?? null,
}));
const lines = config.lines ?? 1;
for (let i = 0; i < lines; i++) {
  process.stdout.write(`out ${i}\n`);
  process.stderr.write(`err ${i}\n`);
}

const startedAt = new Date().toISOString();
const began = Date.now();
const writeProgress = (record) => {
  const target = env.TESS_BENCH_PROGRESS;
  writeWhole(target, JSON.stringify({
    total: tasks, startedAt, updatedAt: new Date().toISOString(), elapsedMs: Date.now() - began,
    hardware: { cpu: 'Fake CPU', cpuCores: 4, cpuThreads: 8, gpus: [], ramGB: 16, power: 'ac', app },
    ...record,
  }));
};

if (mode === 'crash') {
  writeProgress({ state: 'running', done: 0 });
  process.exit(3);
}
if (mode === 'hang' || mode === 'hang-with-child') {
  if (mode === 'hang-with-child') {
    const child = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
    writeWhole('child.pid', String(child.pid));
  }
  writeProgress({ state: 'running', done: 0, etaMs: null });
  setInterval(() => {}, 1000);
} else {
  writeProgress({ state: 'starting', note: 'warming up', done: 0 });
  const results = [];
  let done = 0;
  let stopped = false;
  for (let task = 1; task <= tasks; task++) {
    if (fs.existsSync(env.TESS_BENCH_STOP)) { stopped = true; break; }
    const id = `task-${task}`;
    writeProgress({ state: 'running', done, current: id });
    const reply = await fetch(env.TESS_BENCH_URL, {
      method: 'POST',
      headers: { Authorization: `Bearer ${env.TESS_BENCH_KEY}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ request: `add a Hadamard gate (${id})`, code: '', model: 'vexil-1.0' }),
    });
    results.push({ id, status: reply.status, body: await reply.text() });
    writeWhole('results.json', JSON.stringify(results));
    if (config.hold?.task === task) {
      const until = config.hold.until === 'stop' ? env.TESS_BENCH_STOP : path.resolve(config.hold.until);
      while (!fs.existsSync(until)) await sleep(5);
    }
    done++;
    writeProgress({ state: 'running', done, passed: done, score: 1, last: { id, score: 1, ms: 1 } });
  }
  writeProgress({ state: stopped ? 'stopped' : 'done', done, passed: done, score: 1, file: path.resolve('results.json') });
}
