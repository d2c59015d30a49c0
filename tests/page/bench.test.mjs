// The Benchmark tab: the state words with what each state shows, the times on a controlled clock, the
// tiles and the "Now" line, the hardware line, the buttons and their refusals, progress records of the
// wrong shape, and a whole run driven through the buttons with the Overview's model switch locked
// meanwhile.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { NOW, inPage, open, pageTest } from './harness/browser.mjs';
import { HOSTILE, benchProgress, benchStatus, snapshot } from './harness/fixtures.mjs';

const READY = { runtime: { state: 'ready', variant: 'vulkan', port: 40000, lora: true } };
const HW_TEXT = 'Recorded when the run starts.';
const FILE_TEXT = 'Saved with the other TessBench v3 runs when the run ends.';
const INTERRUPTED = 'The run ended before it finished (the app or computer may have restarted). ' +
                    'Results so far are in the run\'s .jsonl file.';
const NOT_READY_TIP = 'Start Vexil first (Overview)';

// Everything the tab shows, read from the page.
function readBench(s) {
  return inPage(s, () => {
    const node = (id) => document.getElementById(id);
    const text = (id) => node(id).textContent;
    return {
      tabButton: !node('tab-btn-bench').hidden,
      start: { hidden: node('bench-start').hidden, disabled: node('bench-start').disabled, title: node('bench-start').title },
      stop: { hidden: node('bench-stop').hidden, disabled: node('bench-stop').disabled, text: text('bench-stop') },
      kill: !node('bench-kill').hidden,
      word: text('bench-state'),
      count: text('bench-count'),
      bar: node('bench-bar').getAttribute('style'),
      elapsed: text('bench-elapsed'),
      eta: text('bench-eta'),
      tiles: [text('bench-score'), text('bench-passed'), text('bench-median')],
      now: text('bench-now'),
      hw: text('bench-hw'),
      file: text('bench-file'),
      log: text('bench-log'),
      error: node('bench-error').hidden ? null : text('bench-error'),
    };
  });
}

// Only the keys a case names.
function pick(shown, expected) {
  return Object.fromEntries(Object.keys(expected).map((key) => [key, shown[key]]));
}

// The page's own clock: it stands still between the test's moves, so times counted from it are exact.
function pageNow(s) {
  return inPage(s, () => Date.now());
}

// Gives the program a state and a benchmark status and lets the page draw both, in that order, as a poll
// after a state refresh does.
async function draw(s, { state, bench }) {
  if (state !== undefined) s.program.state = state;
  s.program.bench = bench;
  await inPage(s, async () => {
    await refresh();
    await refreshBench();
  });
}

// A table of cases on one page, each a subtest drawn from `arrange(case, now)`; the guards run at the end.
function tableTest(name, cases, arrange, check) {
  test(name, async (t) => {
    const s = await open({ state: snapshot(READY) });
    try {
      await s.boot();
      for (const c of cases) {
        await t.test(c.name, async () => {
          await draw(s, arrange(c, await pageNow(s)));
          await check(s, c, await readBench(s));
        });
      }
      await s.checkGuards();
    } finally {
      await s.context.close();
    }
  });
}

describe('the state word', () => {
  const record = (now, overrides) => benchProgress(now, overrides, 'readable');
  const cases = [
    { name: 'no run and no record: the panel as it loads', running: false, progress: () => null,
      shows: { word: 'Not started', count: '', bar: 'width: 0%;', elapsed: '', eta: '', tiles: ['–', '–', '–'],
               now: '–', hw: HW_TEXT, file: FILE_TEXT, error: null } },
    { name: 'a run that has written nothing yet', running: true, progress: () => null,
      shows: { word: 'Starting', count: '', bar: 'width: 0%;', now: '–', error: null } },
    { name: 'a run starting, with its note', running: true,
      progress: (now) => record(now, { state: 'starting', done: 0, current: undefined, note: 'Loading the tasks', last: undefined }),
      shows: { word: 'Starting', count: '0 of 200 tasks', now: 'Loading the tasks' } },
    { name: 'a run starting without a note', running: true,
      progress: (now) => record(now, { state: 'starting', done: 0, current: '', note: '', last: undefined }),
      shows: { word: 'Starting', now: 'Starting' } },
    { name: 'a run starting, asked to stop', running: true, stopping: true,
      progress: (now) => record(now, { state: 'starting' }), shows: { word: 'Starting' } },
    { name: 'a run under way', running: true, progress: (now) => record(now),
      shows: { word: 'Running', count: '50 of 200 tasks', bar: 'width: 25%;', error: null } },
    { name: 'a run asked to stop', running: true, stopping: true, progress: (now) => record(now),
      shows: { word: 'Stopping after this task' } },
    { name: 'a run whose record says it failed, still going', running: true,
      progress: (now) => record(now, { state: 'error', error: HOSTILE }), shows: { word: 'Running', error: HOSTILE } },
    { name: 'a finished run', running: false,
      progress: (now) => record(now, { state: 'done', done: 200, elapsedMs: 3_725_000 }),
      shows: { word: 'Finished', count: '200 of 200 tasks', bar: 'width: 100%;', elapsed: '1 h 2 min so far',
               eta: 'Took 1 h 2 min', now: '–', error: null } },
    { name: 'a stopped run', running: false, progress: (now) => record(now, { state: 'stopped' }),
      shows: { word: 'Stopped', eta: '', error: null } },
    { name: 'a failed run', running: false, progress: (now) => record(now, { state: 'error', error: 'the bridge refused the key' }),
      shows: { word: 'Failed', error: 'the bridge refused the key' } },
    { name: 'a record still running with no run', running: false, progress: (now) => record(now),
      shows: { word: 'Interrupted', elapsed: '38 min so far', eta: '', now: '–', error: INTERRUPTED } },
    { name: 'a record still starting with no run', running: false, progress: (now) => record(now, { state: 'starting' }),
      shows: { word: 'Interrupted', error: INTERRUPTED } },
    { name: 'a state the page does not know, with no run', running: false, progress: (now) => record(now, { state: 'paused' }),
      shows: { word: 'Interrupted', error: null } },
  ];
  tableTest('follows the run and its record', cases, (c, now) => ({
    bench: benchStatus({ available: true, running: c.running, stopping: c.stopping ?? false, progress: c.progress(now) }),
  }), (s, c, shown) => {
    assert.deepEqual(pick(shown, c.shows), c.shows);
  });
});

describe('elapsed time and time left', () => {
  const cases = [
    { name: 'an estimate written two minutes ago is counted down', progress: {},
      shows: { elapsed: '40 min so far', eta: 'About 8 min left · done around 12:08' } },
    { name: 'an estimate whose time has passed', progress: { etaMs: 60_000 },
      shows: { elapsed: '40 min so far', eta: 'About 0 s left · done around 12:00' } },
    { name: 'no estimate before the first task', progress: { etaMs: null },
      shows: { elapsed: '40 min so far', eta: 'Time left: known after the first task' } },
    { name: 'no estimate at all', progress: { etaMs: undefined }, shows: { eta: 'Time left: known after the first task' } },
    { name: 'an estimate of an unknown moment', progress: { updatedAt: 'yesterday' },
      shows: { elapsed: '40 min so far', eta: '' } },
    { name: 'an estimate with no moment', progress: { updatedAt: undefined }, shows: { eta: '' } },
    { name: 'no start time: the record\'s elapsed time, no estimate', progress: { startedAt: '' },
      shows: { elapsed: '38 min so far', eta: '' } },
    { name: 'a start the page cannot read', progress: { startedAt: 'soon' },
      shows: { elapsed: '', eta: 'About 8 min left · done around 12:08' } },
    { name: 'a run still starting', progress: { state: 'starting' }, shows: { elapsed: '40 min so far', eta: '' } },
    { name: 'a run started this very moment', progress: { startedAt: 0 }, shows: { elapsed: '' } },
    { name: 'a finished run without its elapsed time', running: false, progress: { state: 'done', elapsedMs: undefined },
      shows: { elapsed: '', eta: 'Took 0 s' } },
  ];
  tableTest('come from the record and the clock', cases, (c, now) => {
    const progress = benchProgress(now, c.progress, 'readable');
    if (progress.startedAt === 0) progress.startedAt = new Date(now).toISOString();
    return { bench: benchStatus({ available: true, running: c.running ?? true, progress }) };
  }, (s, c, shown) => {
    assert.deepEqual(pick(shown, c.shows), c.shows);
  });

  pageTest('count on between the runner\'s writes, polled every 3 s on the tab', {
    state: snapshot(READY), bench: benchStatus({ available: true, running: true }),
  }, async (s) => {
    await s.boot();
    s.program.bench.progress = benchProgress(await pageNow(s), {}, 'readable');
    await s.page.click('#tab-btn-bench');
    await s.settle();
    let shown = await readBench(s);
    assert.deepEqual([shown.elapsed, shown.eta], ['40 min so far', 'About 8 min left · done around 12:08']);

    // The record stays as it is; the last of the 30 polls comes 87 to 90 s later.
    const polls = s.program.count('bench_status');
    await s.advance(90_000);
    assert.equal(s.program.count('bench_status') - polls, 30, 'a poll every 3 s');
    shown = await readBench(s);
    assert.deepEqual([shown.elapsed, shown.eta], ['41 min so far', 'About 6 min left · done around 12:08']);
  });
});

describe('the tiles and the "Now" line', () => {
  const cases = [
    { name: 'a task under way after a passed one', progress: { current: 'qft-017' },
      tiles: ['87.5%', '42 of 50', '4.2 s'], now: 'Task qft-017 · last: grover-003, 88% in 4.2 s' },
    { name: 'between tasks, the last one failed', progress: { current: '', last: { score: 0, ms: 61_400, error: 'timed out' } },
      tiles: ['87.5%', '42 of 50', '4.2 s'], now: 'Between tasks · last: grover-003, 0% in 61 s (timed out)' },
    { name: 'a last task with an empty error', progress: { current: undefined, last: { error: '' } },
      now: 'Between tasks · last: grover-003, 88% in 4.2 s' },
    { name: 'no task finished yet', progress: { done: 0, passed: 0, score: null, medianModelMs: null, last: undefined,
                                               current: 'qft-001' },
      tiles: ['–', '–', '–'], now: 'Task qft-001' },
    { name: 'a record without scores', progress: { score: undefined, passed: undefined, medianModelMs: undefined },
      tiles: ['–', '–', '–'] },
    { name: 'slow answers', progress: { score: 1, passed: 50, medianModelMs: 12_500 }, tiles: ['100.0%', '50 of 50', '13 s'] },
    { name: 'a run that ended: no "Now"', running: false, progress: { state: 'done' }, tiles: ['87.5%', '42 of 50', '4.2 s'],
      now: '–' },
    { name: 'a program-supplied task and error as text', progress: { current: HOSTILE, last: { id: HOSTILE, error: HOSTILE } },
      now: `Task ${HOSTILE} · last: ${HOSTILE}, 88% in 4.2 s (${HOSTILE})` },
  ];
  tableTest('show the record', cases, (c, now) => {
    const progress = benchProgress(now, { last: { id: 'grover-003' } }, 'readable');
    return { bench: benchStatus({ available: true, running: c.running ?? true, progress: mergeInto(progress, c.progress) }) };
  }, (s, c, shown) => {
    if (c.tiles) assert.deepEqual(shown.tiles, c.tiles, 'tiles');
    if (c.now) assert.equal(shown.now, c.now, 'now');
  });
});

// The record with the case's values over it; `last` is merged one level deeper.
function mergeInto(record, overrides) {
  const last = overrides.last === undefined || overrides.last === null ? overrides.last : { ...record.last, ...overrides.last };
  return { ...record, ...overrides, ...('last' in overrides ? { last } : {}) };
}

pageTest('the small formatters and the hardware line', {}, async (s) => {
  await s.boot();
  const dur = [[0, '0 s'], [-5000, '0 s'], [-400, '0 s'], [1499, '1 s'], [59_499, '59 s'], [59_500, '1 min'],
               [119_499, '1 min'], [119_500, '2 min'], [3_599_999, '1 h 0 min'], [3_600_000, '1 h 0 min'], [3_659_000, '1 h 0 min'],
               [7_380_000, '2 h 3 min'], [90_000_000, '25 h 0 min']];
  const secs = [[null, '–'], [undefined, '–'], [0, '0.0 s'], [1234, '1.2 s'], [9_949, '9.9 s'], [9_999, '10.0 s'],
                [10_000, '10 s'], [10_499, '10 s'], [10_500, '11 s']];
  const app = { llamaCpp: 'b6460', runtime: { state: 'ready', variant: 'vulkan' } };
  const hardware = [
    [undefined, HW_TEXT],
    [null, HW_TEXT],
    [{}, ''],
    [{ cpu: 'Ryzen 7 7840U', cpuCores: 8, cpuThreads: 16, gpus: [{ name: 'Radeon 780M' }], ramGB: 32, power: 'ac', app },
     'Ryzen 7 7840U (8 cores, 16 threads) · Radeon 780M · 32 GB RAM · llama.cpp b6460 on GPU (Vulkan) · plugged in'],
    [{ cpu: 'Ryzen 7 7840U', cpuCores: 0, cpuThreads: 16 }, 'Ryzen 7 7840U'],
    [{ cpu: 'Ryzen 7 7840U' }, 'Ryzen 7 7840U'],
    [{ cpuCores: 4, cpuThreads: 8 }, '4 cores, 8 threads'],
    [{ cpu: 'Ryzen 7 7840U', cpuCores: 8 }, 'Ryzen 7 7840U (8 cores)'],
    [{ cpu: '', cpuCores: 4 }, '4 cores'],
    [{ gpus: [{ name: 'Virtual Display Adapter' }, { name: 'DisplayLink USB Device' }, { name: 'Parsec Virtual Display' },
              { name: 'Microsoft Basic Display Adapter' }, { name: 'IddSampleDriver Device' }, { name: 'Mirage Driver' },
              { name: 'spacedesk Graphics Adapter' }, { name: 'Microsoft Remote Display Adapter' }, { name: 'Trigger 6 External Graphics' }] },
     ''],
    [{ gpus: [{ name: 'NVIDIA GeForce RTX 4060' }, { name: '' }, {}, { name: 'Intel(R) Iris(R) Xe Graphics' }] },
     'NVIDIA GeForce RTX 4060, Intel(R) Iris(R) Xe Graphics'],
    [{ gpus: [] , ramGB: 0 }, ''],
    [{ app: { runtime: { state: 'ready', variant: 'vulkan' } } }, 'llama.cpp on GPU (Vulkan)'],
    [{ app: { llamaCpp: 'b6460', runtime: { state: 'stopped' } } }, 'llama.cpp b6460'],
    [{ app: { llamaCpp: 'b6460', runtime: { state: 'ready', variant: 'rocm' } } }, 'llama.cpp b6460 on rocm'],
    [{ app: { llamaCpp: null, runtime: null } }, ''],
    [{ power: 'battery' }, 'on battery'],
    [{ power: 'battery', batteryPercent: 64 }, 'on battery (64%)'],
    [{ power: 'battery', batteryPercent: null }, 'on battery'],
    [{ power: 'unknown', batteryPercent: 64 }, 'plugged in'],
    [{ ramGB: 15.6, power: 'ac' }, '15.6 GB RAM · plugged in'],
  ];
  const got = await inPage(s, ([d, sc, hw]) => ({
    dur: d.map(([ms]) => dur(ms)),
    secs: sc.map(([ms]) => secs(ms)),
    hardware: hw.map(([h]) => hardwareText(h)),
  }), [dur, secs, hardware]);
  assert.deepEqual(got.dur, dur.map(([, text]) => text), 'dur');
  assert.deepEqual(got.secs, secs.map(([, text]) => text), 'secs');
  assert.deepEqual(got.hardware, hardware.map(([, text]) => text), 'hardwareText');
});

describe('the buttons', () => {
  const start = (hidden, disabled, title) => ({ hidden, disabled, title });
  const stop = (hidden, disabled = false, text = 'Stop after this task') => ({ hidden, disabled, text });
  const cases = [
    { name: 'nothing to run, model stopped', bench: {}, state: {},
      shows: { tabButton: false, start: start(false, true, NOT_READY_TIP), stop: stop(true), kill: false } },
    { name: 'ready, but nothing to run', bench: {}, state: READY,
      shows: { tabButton: false, start: start(false, true, ''), stop: stop(true), kill: false } },
    { name: 'available, model starting', bench: { available: true }, state: { runtime: { state: 'starting', variant: 'cpu' } },
      shows: { tabButton: true, start: start(false, true, NOT_READY_TIP), stop: stop(true), kill: false } },
    { name: 'available and ready', bench: { available: true }, state: READY,
      shows: { tabButton: true, start: start(false, false, ''), stop: stop(true), kill: false } },
    { name: 'a run whose program went away', bench: { running: true }, state: READY,
      shows: { tabButton: true, start: start(true, true, ''), stop: stop(false), kill: true } },
    { name: 'a run asked to stop', bench: { available: true, running: true, stopping: true }, state: READY,
      shows: { tabButton: true, start: start(true, false, ''), stop: stop(false, true, 'Stopping after this task…'), kill: true } },
  ];
  tableTest('follow what can run and what runs', cases, (c) => ({
    state: snapshot(c.state), bench: benchStatus(c.bench),
  }), (s, c, shown) => {
    assert.deepEqual(pick(shown, c.shows), c.shows);
  });

  const refusals = [
    { name: 'a start the program refuses: the model server stopped meanwhile', button: 'bench-start', running: false,
      arrange: (s) => { s.program.state.runtime = { state: 'stopped' }; },
      alert: 'start Vexil first (Overview \u2192 Start), then run the benchmark' },
    { name: 'a start while another is being made', button: 'bench-start', running: false,
      arrange: (s) => { s.program.refuse('bench_start', 'a benchmark is already running', 1); },
      alert: 'a benchmark is already running' },
    { name: 'a start without the bridge', button: 'bench-start', running: false,
      arrange: (s) => { s.program.state.bridge_port = null; }, alert: 'the website bridge is not running' },
    { name: 'a stop that cannot be written', button: 'bench-stop', running: true,
      arrange: (s) => { s.program.refuse('bench_stop', `could not ask the run to stop: ${HOSTILE}`, 1); },
      alert: `could not ask the run to stop: ${HOSTILE}` },
  ];
  for (const c of refusals) {
    pageTest(`${c.name}: the refusal in an alert, and no refresh`, {
      state: snapshot(READY), bench: benchStatus({ available: true, running: c.running }),
    }, async (s) => {
      await s.boot();
      await s.page.click('#tab-btn-bench');
      await s.settle();
      const before = await readBench(s);
      c.arrange(s);
      const calls = s.program.calls.length;
      await s.page.click('#' + c.button);
      await s.settle();
      assert.deepEqual(s.dialogs, [{ type: 'alert', message: c.alert }]);
      assert.deepEqual(s.program.names().slice(calls), [c.button.replace('-', '_')]);
      assert.deepEqual(await readBench(s), before, 'the panel as it was');
    });
  }
});

describe('a progress record of the wrong shape', () => {
  // Whatever the runner wrote is passed on as it is; the panel draws what it can read and shows the rest
  // as absent.
  const cases = [
    { name: 'a number', running: true, progress: 5,
      shows: { word: 'Starting', count: '', bar: 'width: 0%;', now: '–', hw: HW_TEXT, file: FILE_TEXT, error: null } },
    { name: 'a list, no run', running: false, progress: [{ state: 'done' }],
      shows: { word: 'Not started', count: '', tiles: ['–', '–', '–'], error: null } },
    { name: 'a text', running: false, progress: 'running', shows: { word: 'Not started', error: null } },
    { name: 'every value of the wrong type', running: true,
      progress: { state: 5, total: '200', done: '50', passed: [], score: '0.5', medianModelMs: {}, startedAt: 12,
                  updatedAt: {}, elapsedMs: '60000', etaMs: '600000', current: 7, note: false, last: 'grover-003',
                  hardware: { cpu: 8, cpuCores: '8', cpuThreads: [], gpus: { name: 'RTX' }, ramGB: '32', power: 1,
                              batteryPercent: '5', app: { llamaCpp: 5, runtime: null } },
                  file: ['a'], error: 3 },
      shows: { word: 'Running', count: '0 of 200 tasks', bar: 'width: 0%;', elapsed: '', eta: '', tiles: ['–', '–', '–'],
               now: 'Between tasks', hw: '', file: FILE_TEXT, error: null } },
    { name: 'inner objects of the wrong shape', running: true,
      progress: { state: 'running', done: 10, total: 0, startedAt: 'soon', etaMs: 5, updatedAt: 'then',
                  last: { id: 7, score: '1', ms: '4200', error: {} },
                  hardware: { gpus: [null, 5, 'RTX', { name: 7 }, { name: 'Radeon 780M' }], app: [],
                              cpu: 'Ryzen 5', cpuCores: null } },
      shows: { word: 'Running', count: '10 of 200 tasks', bar: 'width: 5%;', elapsed: '', eta: '',
               now: 'Between tasks · last: –, – in –', hw: 'Ryzen 5 · Radeon 780M' } },
    // After a bar drawn at 5%: a width the style sheet would not take must not leave that one standing.
    { name: 'counts out of range', running: true, progress: { state: 'running', done: -3, total: 10 },
      shows: { count: '-3 of 10 tasks', bar: 'width: 0%;' } },
    { name: 'an app record of the wrong shape', running: false,
      progress: { state: 'error', error: null, hardware: { app: { runtime: 'vulkan', llamaCpp: ['b1'] }, power: 'battery' } },
      shows: { word: 'Failed', hw: 'on battery', error: null } },
    { name: 'then a good record draws whole again', running: true,
      progress: { state: 'running', done: 150, total: 200, score: 0.5, passed: 75, medianModelMs: 900, current: 'qft-151',
                  hardware: { cpu: 'Ryzen 5', cpuCores: 6, cpuThreads: 12 } },
      shows: { word: 'Running', count: '150 of 200 tasks', bar: 'width: 75%;', tiles: ['50.0%', '75 of 150', '0.9 s'],
               now: 'Task qft-151', hw: 'Ryzen 5 (6 cores, 12 threads)', error: null } },
  ];
  tableTest('draws as absent values and never breaks the panel', cases, (c) => ({
    bench: benchStatus({ available: true, running: c.running, progress: c.progress }),
  }), (s, c, shown) => {
    assert.deepEqual(pick(shown, c.shows), c.shows);
  });
});

// Clicks a button and waits until the page has asked for the benchmark status `polls` more times (the
// program's changed event and the button's own follow-up each ask once).
async function click(s, selector, polls) {
  const before = s.program.count('bench_status');
  await s.page.click(selector);
  await s.program.waitFor('bench_status', before + polls);
  await s.settle();
}

pageTest('a whole run through the buttons, with the Overview\'s model switch locked while it runs', {
  state: snapshot({ ...READY }, 'Vexil 1.1'), bench: benchStatus({ available: true }, '/data/bench/run.log'),
}, async (s) => {
  await s.boot();
  const segments = async () => {
    await s.page.click('#tabs button[data-tab="home"]');
    await s.advance(1000);  // the Overview's own refresh draws the switch
    const got = await inPage(s, () => [...document.querySelectorAll('#model-switch button')].map((b) =>
      [b.disabled, b.title]));
    await s.page.click('#tab-btn-bench');
    await s.settle();
    return got;
  };
  const FREE = [[false, 'Vexil 1.1'], [false, 'Vexil 1.1']];
  const LOCKED = [[false, 'Vexil 1.1'], [true, 'Stop the benchmark first']];
  assert.deepEqual(await segments(), FREE);
  assert.equal(await inPage(s, () => document.getElementById('bench-model').textContent), 'Vexil 1.1');

  // Start: the program starts the runner and says so; the page asks for the status after the answer.
  let calls = s.program.calls.length;
  await click(s, '#bench-start', 2);
  assert.ok(s.program.names().slice(calls).includes('bench_start'));
  assert.equal(s.program.names().slice(calls).filter((n) => n === 'bench_status').length, 2, 'after changed and after the answer');
  assert.deepEqual(pick(await readBench(s), { word: '', start: null, stop: null, kill: null, log: '' }), {
    word: 'Starting', start: { hidden: true, disabled: false, title: '' }, stop: { hidden: false, disabled: false,
    text: 'Stop after this task' }, kill: true, log: '/data/bench/run.log',
  });
  assert.deepEqual(await segments(), LOCKED);

  // The runner writes its first record; the next poll shows it.
  s.program.bench.progress = benchProgress(await pageNow(s), { state: 'running', current: 'qft-002', done: 1, etaMs: null,
                                                                last: { id: 'qft-001', score: 1, ms: 3100 } }, 'x');
  await s.advance(3000);
  let shown = await readBench(s);
  assert.deepEqual([shown.word, shown.count, shown.eta, shown.now],
                   ['Running', '1 of 200 tasks', 'Time left: known after the first task', 'Task qft-002 · last: qft-001, 100% in 3.1 s']);

  // Stop after this task: the stop file shows as stopping.
  calls = s.program.calls.length;
  await click(s, '#bench-stop', 1);
  assert.deepEqual(s.program.names().slice(calls), ['bench_stop', 'bench_status']);
  shown = await readBench(s);
  assert.deepEqual([shown.word, shown.stop], ['Stopping after this task',
                                              { hidden: false, disabled: true, text: 'Stopping after this task…' }]);

  // Stop now: the runner ends at once, its record left saying it was running.
  calls = s.program.calls.length;
  await click(s, '#bench-kill', 2);
  assert.deepEqual(s.program.names().slice(calls).filter((n) => n.startsWith('bench_')),
                   ['bench_kill', 'bench_status', 'bench_status']);
  shown = await readBench(s);
  assert.deepEqual(pick(shown, { word: '', start: null, stop: null, kill: null, error: null }), {
    word: 'Interrupted', start: { hidden: false, disabled: false, title: '' },
    stop: { hidden: true, disabled: false, text: 'Stop after this task' }, kill: false, error: INTERRUPTED,
  });
  assert.deepEqual(await segments(), FREE);

  // A new start removes the old record.
  await click(s, '#bench-start', 2);
  shown = await readBench(s);
  assert.deepEqual([shown.word, shown.count, shown.error], ['Starting', '', null]);
  assert.deepEqual(s.dialogs, []);
});

describe('screenshots', () => {
  const hardware = {
    cpu: 'AMD Ryzen 7 7840U w/ Radeon 780M Graphics', cpuCores: 8, cpuThreads: 16,
    gpus: [{ name: 'AMD Radeon 780M' }, { name: 'Parsec Virtual Display Adapter' }], ramGB: 32, power: 'battery',
    batteryPercent: 81, app: { llamaCpp: 'b6460', runtime: { state: 'ready', variant: 'vulkan' } },
  };
  const runs = {
    running: (now) => benchStatus({ available: true, running: true, progress: benchProgress(now, {
      current: 'qft-teleport-051', last: { id: 'grover-3q-050', score: 0.875, ms: 4210 }, hardware,
      file: undefined }, 'x') }, '/home/ada/.local/share/app.tessarin.desktop/bench/run.log'),
    finished: (now) => benchStatus({ available: true, progress: benchProgress(now, {
      state: 'done', done: 200, passed: 171, score: 0.8412, medianModelMs: 3880, elapsedMs: 2 * 3600_000 + 47 * 60_000,
      current: undefined, etaMs: 0, last: { id: 'vqe-h2-200', score: 1, ms: 5020 }, hardware,
      file: '/home/ada/tessarin-backend/tessai/bench/v3/results/2026-03-14T09-13-00Z-vexil-1.1.jsonl' }, 'x') },
    '/home/ada/.local/share/app.tessarin.desktop/bench/run.log'),
    // The program ended during a run: the record still says running.
    interrupted: (now) => benchStatus({ available: true, progress: benchProgress(now, {
      current: 'qft-teleport-051', last: { id: 'grover-3q-050', score: 0, ms: 61_400, error: 'no answer in 60 s' }, hardware,
      file: undefined }, 'x') }, '/home/ada/.local/share/app.tessarin.desktop/bench/run.log'),
  };
  for (const [colorScheme, width] of [['light', 920], ['dark', 920], ['light', 700]]) {
    const suffix = `${colorScheme}${width < 920 ? '-narrow' : ''}`;
    pageTest(`of the Benchmark tab during a run, after one and after an interrupted one, ${suffix}`, {
      state: snapshot(READY, 'Vexil 1.1'), colorScheme, width, height: 1000,
    }, async (s) => {
      await s.boot();
      for (const [name, run] of Object.entries(runs)) {
        await draw(s, { bench: run(await pageNow(s)) });
        await s.page.click('#tab-btn-bench');
        await s.settle();
        console.log(`screenshot: ${await s.screenshot(`bench-${name}-${suffix}`)}`);
      }
    });
  }
});
