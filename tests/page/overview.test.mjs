// The Overview tab: the runtime sentence and the Start/Stop buttons, the tiles and the bridge sentence, the
// model switch (its states, a switch in flight, a refusal), the model detail line, and the file rows with
// their downloads.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { inPage, open, pageTest } from './harness/browser.mjs';
import { HOSTILE, benchStatus, snapshot } from './harness/fixtures.mjs';

const GB2 = 2_019_377_696;

function models({ installed10 = true, selected = 'vexil-1.1' } = {}) {
  return [
    { id: 'vexil-1.1', name: 'Vexil 1.1', formal: 'Llama-Vexil 1.1', version: '1.1', newest: true, default: true,
      installed: true, source: 'built-in', size: 97_000_000, selected: selected === 'vexil-1.1' },
    { id: 'vexil-1.0', name: 'Vexil 1.0', formal: 'Llama-Vexil 1.0', version: '1.0', newest: false, default: false,
      installed: installed10, source: 'built-in', size: 97_000_000, selected: selected === 'vexil-1.0' },
  ];
}

function baseFile(overrides = {}) {
  return { id: 'base', name: HOSTILE, file: HOSTILE, size: GB2, released: true, note: '', license: '',
           verified: false, partial: 0, progress: null, ...overrides };
}

function adapterFile(overrides = {}) {
  return { id: 'adapter-vexil-1.1', name: HOSTILE, file: HOSTILE, size: 48_655_072, released: true, note: '',
           license: '', verified: false, partial: 0, progress: null, ...overrides };
}

function download(overrides = {}) {
  return { id: 'base', phase: 'downloading', downloaded: 0, total: GB2, bytes_per_sec: 0, error: null, ...overrides };
}

// Everything the Overview shows, read from the page.
function readHome(s) {
  return inPage(s, () => {
    const text = (id) => document.getElementById(id).textContent;
    return {
      runtime: text('runtime-text'),
      start: { label: text('btn-start'), disabled: document.getElementById('btn-start').disabled },
      stopDisabled: document.getElementById('btn-stop').disabled,
      note: document.getElementById('manifest-error').hidden ? null : text('manifest-error'),
      tiles: [text('stat-runtime'), text('stat-adapter'), text('stat-sites')],
      detail: text('model-detail'),
      bridge: text('bridge-text'),
      segments: [...document.getElementById('model-switch').children].map((b) => ({
        text: b.textContent, checked: b.getAttribute('aria-checked'), disabled: b.disabled, title: b.title,
        role: b.getAttribute('role'), type: b.type,
      })),
      rows: [...document.getElementById('files').children].map((row) => ({
        title: row.querySelector('.row-title').textContent,
        meta: row.querySelector('.row-meta').textContent,
        texts: [...row.querySelectorAll('.row-text')].map((p) => p.textContent),
        warn: [...row.querySelectorAll('.row-text')].some((p) => p.classList.contains('warn')),
        bar: row.querySelector('.bar > div')?.getAttribute('style') ?? null,
        buttons: [...row.querySelectorAll('.actions button')].map((b) => `${b.textContent} [${b.className}]`),
      })),
    };
  });
}

// A render with the program's current state, as the one-second refresh draws it.
async function redraw(s) {
  await s.advance(1000);
}

// A table of cases on one page: each case is a subtest of its own, run after the program's data has been
// set to the case's (`arrange`) and the page has drawn it; the guards run once at the end.
function tableTest(name, cases, arrange, check) {
  test(name, async (t) => {
    // Boots with the first case's data: the switch keeps its buttons while its key is unchanged, names aside.
    const s = await open({ state: arrange(cases[0]).state });
    try {
      await s.boot();
      for (const c of cases) {
        await t.test(c.name, async () => {
          s.dialogs.length = 0;
          s.confirmAnswers.length = 0;
          // A fresh page holds no download events.
          await inPage(s, () => { for (const id of Object.keys(progress)) delete progress[id]; });
          const { state, bench } = arrange(c);
          s.program.state = state;
          s.program.bench = bench ?? benchStatus();
          await s.program.emit('changed');  // fetches the state and the benchmark status
          await s.settle();
          await redraw(s);  // draws with both
          await check(s, c);
        });
      }
      await s.checkGuards();
    } finally {
      await s.context.close();
    }
  });
}

describe('the runtime sentence and the Start and Stop buttons', () => {
  const VERIFIED = [baseFile({ verified: true })];
  const cases = [
    { name: 'ready with an adapter on Vulkan', runtime: { state: 'ready', variant: 'vulkan', port: 5, lora: true },
      files: VERIFIED, text: 'Running on GPU (Vulkan). Paired websites can use it now.',
      start: ['Restart', false], stop: false, tile: 'GPU (Vulkan)' },
    { name: 'ready without an adapter on the CPU build', runtime: { state: 'ready', variant: 'cpu', port: 5, lora: false },
      files: VERIFIED, text: 'Running on CPU, base model only (no Vexil adapter loaded). Paired websites can use it now.',
      start: ['Restart', false], stop: false, tile: 'CPU' },
    { name: 'starting', runtime: { state: 'starting', variant: 'vulkan' }, files: VERIFIED,
      text: 'Starting on GPU (Vulkan)… Loading the model can take a minute.', start: ['Start', true], stop: false,
      tile: 'GPU (Vulkan)' },
    { name: 'starting on a build the page does not know', runtime: { state: 'starting', variant: 'rocm' }, files: VERIFIED,
      text: 'Starting on rocm… Loading the model can take a minute.', start: ['Start', true], stop: false, tile: 'rocm' },
    { name: 'error, base verified', runtime: { state: 'error', message: HOSTILE }, files: VERIFIED,
      text: HOSTILE, start: ['Start', false], stop: true, tile: '–' },
    { name: 'error, base not verified', runtime: { state: 'error', message: 'llama-server exited' }, files: [baseFile()],
      text: 'llama-server exited', start: ['Start', true], stop: true, tile: '–' },
    { name: 'stopped, base not downloaded', runtime: { state: 'stopped' }, files: [baseFile({ partial: 5 })],
      text: 'Download the base model below to start.', start: ['Start', true], stop: true, tile: '–' },
    { name: 'stopped, no base entry in the list', runtime: { state: 'stopped' }, files: [],
      text: 'Download the base model below to start.', start: ['Start', true], stop: true, tile: '–' },
    { name: 'stopped, base verified', runtime: { state: 'stopped' }, files: VERIFIED,
      text: 'Stopped. Start it to let paired websites use Vexil on this computer.', start: ['Start', false], stop: true,
      tile: '–' },
    { name: 'GPU failed with runtime auto', runtime: { state: 'stopped' }, files: VERIFIED, vulkan_failed: true,
      text: 'Stopped. Start it to let paired websites use Vexil on this computer. The GPU build could not start on ' +
            'this computer, so the CPU build is used.', start: ['Start', false], stop: true, tile: '–' },
    { name: 'GPU failed after an error', runtime: { state: 'error', message: 'out of memory' }, files: VERIFIED,
      vulkan_failed: true,
      text: 'out of memory The GPU build could not start on this computer, so the CPU build is used.',
      start: ['Start', false], stop: true, tile: '–' },
    { name: 'GPU failed with runtime vulkan', runtime: { state: 'stopped' }, files: VERIFIED, vulkan_failed: true,
      choice: 'vulkan', text: 'Stopped. Start it to let paired websites use Vexil on this computer.',
      start: ['Start', false], stop: true, tile: '–' },
    { name: 'GPU failed with runtime cpu', runtime: { state: 'ready', variant: 'cpu', lora: true }, files: VERIFIED,
      vulkan_failed: true, choice: 'cpu', text: 'Running on CPU. Paired websites can use it now.',
      start: ['Restart', false], stop: false, tile: 'CPU' },
    { name: 'no server build, ready', runtime: { state: 'ready', variant: 'cpu', lora: true }, files: VERIFIED,
      vulkan_failed: true, variants: [], text: 'llama-server is missing from this installation.',
      start: ['Restart', false], stop: false, tile: 'CPU' },
    { name: 'no server build, base missing', runtime: { state: 'stopped' }, files: [baseFile()], variants: [],
      text: 'llama-server is missing from this installation.', start: ['Start', true], stop: true, tile: '–' },
  ];
  tableTest('the runtime sentence, Start, Stop and the Runs on tile', cases, (c) => ({
    state: snapshot({
      runtime: c.runtime, files: c.files, vulkan_failed: c.vulkan_failed ?? false, variants: c.variants ?? ['cpu', 'vulkan'],
      settings: { runtime: c.choice ?? 'auto' },
    }),
  }), async (s, c) => {
    const home = await readHome(s);
    assert.equal(home.runtime, c.text);
    assert.deepEqual([home.start.label, home.start.disabled], c.start, 'Start: label, disabled');
    assert.equal(home.stopDisabled, c.stop, 'Stop disabled');
    assert.equal(home.tiles[0], c.tile, 'Runs on');
  });

  const clicks = [
    { button: 'btn-start', command: 'start_model', runtime: { state: 'stopped' } },
    { button: 'btn-start', command: 'start_model', runtime: { state: 'ready', variant: 'cpu', lora: true } },
    { button: 'btn-stop', command: 'stop_model', runtime: { state: 'ready', variant: 'cpu', lora: true } },
  ].map((c) => ({ ...c, name: `${c.button} while ${c.runtime.state} sends ${c.command}, then refreshes; a refusal is shown alone` }));
  tableTest('the clicks on Start and Stop', clicks, (c) => ({
    state: snapshot({ runtime: c.runtime, files: [baseFile({ verified: true })] }),
  }), async (s, c) => {
    let before = s.program.calls.length;
    await s.page.click('#' + c.button);
    await s.settle();
    assert.deepEqual(s.program.names().slice(before), [c.command, 'get_state']);

    s.program.refuse(c.command, HOSTILE, 1);
    before = s.program.calls.length;
    await s.page.click('#' + c.button);
    await s.settle();
    assert.deepEqual(s.program.names().slice(before), [c.command]);
    assert.deepEqual(s.dialogs, [{ type: 'alert', message: HOSTILE }]);
  });
});

describe('the tiles, the model-list note and the bridge sentence', () => {
  const cases = [
    { adapter_source: 'built-in', paired: 1, port: 47135, manifest_error: null, tiles: ['Built in', '1'],
      bridge: 'Listening on 127.0.0.1:47135, on this computer only. Pair tessarin.app in Websites.', note: null },
    { adapter_source: 'settings', paired: 0, port: null, manifest_error: '', tiles: ['Your file', '0'],
      bridge: 'Not running: ports 47133 to 47137 are all in use.', note: null },
    { adapter_source: 'downloaded', paired: 12, port: 47133, manifest_error: HOSTILE, tiles: ['Downloaded', '12'],
      bridge: 'Listening on 127.0.0.1:47133, on this computer only. Pair tessarin.app in Websites.', note: HOSTILE },
    { adapter_source: 'none', paired: 0, port: 47133, manifest_error: null, tiles: ['None', '0'] },
    { adapter_source: null, paired: 0, port: 47133, manifest_error: null, tiles: ['None', '0'] },
  ];
  for (const c of cases) c.name = `adapter ${c.adapter_source}, ${c.paired} paired, port ${c.port}, note ${c.manifest_error !== null}`;
  tableTest('the tiles, the note and the bridge sentence', cases, (c) => ({
      state: snapshot({
        adapter_source: c.adapter_source, bridge_port: c.port, manifest_error: c.manifest_error,
        paired: Array.from({ length: c.paired }, (_, i) => ({ id: String(i).padStart(16, '0'), origin: HOSTILE,
                                                               created_at: 1, last_used: null })),
      }),
  }), async (s, c) => {
    const home = await readHome(s);
    assert.deepEqual(home.tiles.slice(1), c.tiles);
    if (c.bridge) assert.equal(home.bridge, c.bridge);
    assert.equal(home.note, c.note ?? null);
  });
});

describe('the model switch', () => {
  const NEWEST = 'Vexil 1.1newest';
  const cases = [
    { name: 'both installed, nothing running', state: {},
      segments: [[NEWEST, 'true', false, 'Llama-Vexil 1.1'], ['Vexil 1.0', 'false', false, 'Llama-Vexil 1.0']] },
    { name: 'the other model not in this build', state: { models: models({ installed10: false }) },
      segments: [[NEWEST, 'true', false, 'Llama-Vexil 1.1'], ['Vexil 1.0', 'false', true, 'Vexil 1.0 is not in this build']] },
    { name: 'the selected model not in this build', state: { models: models({ installed10: false, selected: 'vexil-1.0' }) },
      segments: [[NEWEST, 'false', false, 'Llama-Vexil 1.1'], ['Vexil 1.0', 'true', false, 'Vexil 1.0 is not in this build']] },
    { name: 'a benchmark running', state: {}, running: true,
      segments: [[NEWEST, 'true', false, 'Llama-Vexil 1.1'], ['Vexil 1.0', 'false', true, 'Stop the benchmark first']] },
    { name: 'a benchmark running, the other not installed', state: { models: models({ installed10: false }) }, running: true,
      segments: [[NEWEST, 'true', false, 'Llama-Vexil 1.1'], ['Vexil 1.0', 'false', true, 'Vexil 1.0 is not in this build']] },
  ];
  tableTest('the switch\'s segments', cases, (c) => ({
    state: snapshot({ models: models(), ...c.state }), bench: benchStatus({ running: c.running ?? false }),
  }), async (s, c) => {
    const home = await readHome(s);
    assert.deepEqual(home.segments.map((b) => [b.text, b.checked, b.disabled, b.title]), c.segments);
    assert.ok(home.segments.every((b) => b.role === 'radio' && b.type === 'button'));
    assert.equal(home.detail.endsWith(' · A benchmark is running: switch when it ends.'), c.running ?? false);
  });

  pageTest('the same key keeps the very same buttons, a new key rebuilds them; the checked one sends nothing', {
    state: snapshot({ models: models() }),
  }, async (s) => {
    await s.boot();
    await inPage(s, () => { for (const b of document.getElementById('model-switch').children) b.__mark = true; });
    await s.program.emit('download', download());
    await redraw(s);
    assert.equal(await inPage(s, () => document.getElementById('model-switch').dataset.key),
      'vexil-1.1|true|true|null|false,vexil-1.0|false|true|null|false');
    assert.deepEqual(await inPage(s, () => [...document.getElementById('model-switch').children].map((b) => b.__mark)),
      [true, true]);

    s.program.state.models = models({ installed10: false });
    await redraw(s);
    assert.deepEqual(await inPage(s, () => [...document.getElementById('model-switch').children].map((b) => b.__mark)),
      [undefined, undefined]);

    const before = s.program.calls.length;
    await s.page.click('#model-switch button[aria-checked="true"]');
    await s.settle();
    assert.deepEqual(s.program.names().slice(before), []);
  });

  for (const outcome of ['answered', 'refused']) {
    pageTest(`a switch in flight, then ${outcome}`, {
      state: snapshot({ models: models(), model: 'Vexil 1.1', runtime: { state: 'ready', variant: 'vulkan', lora: true },
                        files: [baseFile({ verified: true })] }),
    }, async (s) => {
      await s.boot();
      const held = s.program.hold('switch_model');
      await s.page.click('#model-switch button[aria-checked="false"]');
      assert.deepEqual(await held.called, { id: 'vexil-1.0' });
      let home = await readHome(s);
      assert.deepEqual(home.segments.map((b) => b.disabled), [false, true], 'every other segment disabled at once');

      // The program restarts the server for the new model while the call runs.
      s.program.state.runtime = { state: 'starting', variant: 'vulkan' };
      s.program.state.model = 'Vexil 1.0';
      await s.program.emit('changed');
      await s.settle();
      home = await readHome(s);
      assert.equal(home.runtime, 'Switching to Vexil 1.0 on GPU (Vulkan)… This takes a few seconds.');
      assert.deepEqual(home.segments.map((b) => b.disabled), [false, true]);

      const before = s.program.calls.length;
      if (outcome === 'answered') {
        s.program.state.models = models({ selected: 'vexil-1.0' });
        held.answer(structuredClone(s.program.state));
      } else {
        s.program.state.runtime = { state: 'ready', variant: 'vulkan', lora: true };
        s.program.state.model = 'Vexil 1.1';
        held.refuse('A benchmark is running. Stop it before switching models.');
      }
      await s.settle();
      assert.deepEqual(s.program.names().slice(before), ['get_state'], 'a refresh follows either way');
      assert.deepEqual(s.dialogs, outcome === 'answered' ? []
        : [{ type: 'alert', message: 'A benchmark is running. Stop it before switching models.' }]);
      home = await readHome(s);
      assert.equal(await inPage(s, () => switching), null);
      assert.deepEqual(home.segments.map((b) => [b.checked, b.disabled]),
        outcome === 'answered' ? [['false', false], ['true', false]] : [['true', false], ['false', false]]);
      if (outcome === 'refused') assert.equal(home.runtime, 'Running on GPU (Vulkan). Paired websites can use it now.');
    });
  }
});

describe('the model detail line', () => {
  const active = (source, name = 'Vexil 1.1', formal = 'Llama-Vexil 1.1') => ({ active_model: { source, name, formal } });
  const cases = [
    { name: 'built in', state: active('built-in'), line: 'Llama-Vexil 1.1 · built into this app' },
    { name: 'a downloaded update', state: active('downloaded'), line: 'Llama-Vexil 1.1 · downloaded update' },
    { name: 'no adapter', state: active('none'), line: 'Llama-Vexil 1.1 · adapter missing: base model only' },
    { name: 'an unknown source', state: active(HOSTILE, 'x', HOSTILE), line: `${HOSTILE} · ${HOSTILE}` },
    { name: 'a user adapter file', state: active('settings', 'Vexil', 'Llama-Vexil (custom adapter)'),
      line: 'Llama-Vexil (custom adapter) · your adapter file (Settings). The adapter file chosen in Settings is used ' +
            'instead of Vexil 1.1 until it is cleared.' },
    { name: 'a user adapter file, nothing selected',
      state: { ...active('settings', 'Vexil', 'Llama-Vexil (custom adapter)'),
               models: models().map((m) => ({ ...m, selected: false })) },
      line: 'Llama-Vexil (custom adapter) · your adapter file (Settings). The adapter file chosen in Settings is used ' +
            'instead of the switch until it is cleared.' },
    { name: 'the chosen adapter file missing, with pending change and a benchmark',
      state: { ...active('none'), local_adapter_missing: true, model_pending: true,
               runtime: { state: 'ready', variant: 'cpu', lora: false } }, running: true,
      line: 'The adapter file chosen in Settings was not found, so Vexil 1.1 runs as the base model only. Clear it in ' +
            'Settings to use the built-in adapter. · A benchmark is running: switch when it ends.' },
    { name: 'a pending change while ready', state: { ...active('built-in'), model_pending: true,
                                                      runtime: { state: 'ready', variant: 'cpu', lora: true } },
      line: 'Llama-Vexil 1.1 · built into this app. Restart to apply the change.' },
    { name: 'a pending change while starting', state: { ...active('built-in'), model_pending: true,
                                                         runtime: { state: 'starting', variant: 'cpu' } },
      line: 'Llama-Vexil 1.1 · built into this app' },
  ];
  tableTest('the detail line', cases, (c) => ({
    state: snapshot({ models: models(), ...c.state }), bench: benchStatus({ running: c.running ?? false }),
  }), async (s, c) => {
    assert.equal((await readHome(s)).detail, c.line);
  });
});

describe('the file rows', () => {
  const DOWNLOAD = '[btn small primary]';
  const cases = [
    { name: 'the built-in list, nothing downloaded', files: [baseFile(), adapterFile({ released: false, size: null })],
      rows: [{ title: 'Base model', meta: 'Needed', texts: [HOSTILE, 'Not downloaded · 2.02 GB'], warn: false, bar: null,
               buttons: [`Download ${DOWNLOAD}`] }] },
    { name: 'a listed adapter update', files: [adapterFile()],
      rows: [{ title: HOSTILE, meta: 'Update', texts: ['An update to the built-in adapter · 48.7 MB'], warn: false,
               bar: null, buttons: ['Download update [btn small]'] }] },
    { name: 'a partly downloaded adapter update that failed', files: [adapterFile({ partial: 10 })],
      live: download({ id: 'adapter-vexil-1.1', phase: 'error', error: 'boom' }),
      rows: [{ title: HOSTILE, meta: 'Update', texts: ['An update to the built-in adapter · 48.7 MB'], warn: false,
               bar: null, buttons: ['Resume download [btn small]'] }] },
    { name: 'a verified adapter update', files: [adapterFile({ verified: true })],
      rows: [{ title: HOSTILE, meta: 'Ready', texts: [HOSTILE, 'Downloaded and verified · 48.7 MB'], warn: false,
               bar: null, buttons: ['Delete [link quiet]'] }] },
    { name: 'partly downloaded', files: [baseFile({ partial: 1_000_000_000 })],
      rows: [{ title: 'Base model', meta: 'Needed', texts: [HOSTILE, 'Partly downloaded: 1.00 GB of 2.02 GB'], warn: false,
               bar: `width:${1_000_000_000 / GB2 * 100}%`, buttons: [`Resume download ${DOWNLOAD}`, 'Delete [link quiet]'] }] },
    { name: 'downloading, live', files: [baseFile()],
      live: download({ downloaded: 1_009_688_848, bytes_per_sec: 12_345_678 }),
      rows: [{ title: 'Base model', meta: 'Downloading', texts: [HOSTILE, '1.01 GB of 2.02 GB (50%) · 12.3 MB/s'],
               warn: false, bar: 'width:50%', buttons: ['Pause [btn small]'] }] },
    { name: 'downloading, first report with no rate, a third', files: [baseFile({ size: 3000 })],
      live: download({ downloaded: 1000, total: 3000 }),
      rows: [{ title: 'Base model', meta: 'Downloading', texts: [HOSTILE, '1 kB of 3 kB (33%)'], warn: false,
               bar: 'width:33.33333333333333%', buttons: ['Pause [btn small]'] }] },
    { name: 'downloading, the transfer\'s total unknown', files: [baseFile({ size: null })],
      snap: download({ downloaded: 500, total: 0 }),
      rows: [{ title: 'Base model', meta: 'Downloading', texts: [HOSTILE, '500 B of 0 B (0%)'], warn: false,
               bar: 'width:0%', buttons: ['Pause [btn small]'] }] },
    { name: 'preparing, from the snapshot', files: [baseFile()], snap: download({ phase: 'checking' }),
      rows: [{ title: 'Base model', meta: 'Downloading', texts: [HOSTILE, 'Preparing…'], warn: false, bar: 'width:0%',
               buttons: ['Pause [btn small]'] }] },
    { name: 'a verified file asked again', files: [baseFile({ verified: true })], snap: download({ phase: 'checking' }),
      rows: [{ title: 'Base model', meta: 'Ready', texts: [HOSTILE, 'Preparing…'], warn: false, bar: 'width:0%',
               buttons: ['Pause [btn small]'] }] },
    { name: 'verifying', files: [baseFile({ partial: GB2 })], live: download({ phase: 'verifying', downloaded: GB2 }),
      rows: [{ title: 'Base model', meta: 'Downloading', texts: [HOSTILE, 'Checking the SHA-256…'], warn: false,
               bar: 'width:100%', buttons: ['Pause [btn small]'] }] },
    { name: 'done', files: [baseFile({ verified: true })], live: download({ phase: 'done', downloaded: GB2 }),
      rows: [{ title: 'Base model', meta: 'Ready', texts: [HOSTILE, 'Downloaded and verified · 2.02 GB'], warn: false,
               bar: null, buttons: ['Delete [link quiet]'] }] },
    { name: 'cancelled', files: [baseFile({ partial: 3_000_000 })], live: download({ phase: 'cancelled', downloaded: 3_000_000 }),
      rows: [{ title: 'Base model', meta: 'Needed', texts: [HOSTILE, 'Partly downloaded: 3.0 MB of 2.02 GB'], warn: false,
               bar: `width:${3_000_000 / GB2 * 100}%`, buttons: [`Resume download ${DOWNLOAD}`, 'Delete [link quiet]'] }] },
    { name: 'failed with a partial file left', files: [baseFile({ partial: 3_000_000 })],
      live: download({ phase: 'error', error: HOSTILE }),
      rows: [{ title: 'Base model', meta: 'Needed', texts: [HOSTILE, `Partly downloaded: 3.0 MB of 2.02 GB · ${HOSTILE}`],
               warn: true, bar: `width:${3_000_000 / GB2 * 100}%`, buttons: [`Resume download ${DOWNLOAD}`, 'Delete [link quiet]'] }] },
    { name: 'failed with nothing left, from the snapshot', files: [baseFile()],
      snap: download({ phase: 'error', error: 'not enough free space' }),
      rows: [{ title: 'Base model', meta: 'Needed', texts: [HOSTILE, 'Not downloaded · 2.02 GB · not enough free space'],
               warn: true, bar: null, buttons: [`Download ${DOWNLOAD}`] }] },
    { name: 'a live event beats the snapshot', files: [baseFile()], snap: download({ phase: 'error', error: 'old' }),
      live: download({ downloaded: 1000, total: 3000 }),
      rows: [{ title: 'Base model', meta: 'Downloading', texts: [HOSTILE, '1 kB of 3 kB (33%)'], warn: false,
               bar: `width:${1000 / GB2 * 100}%`, buttons: ['Pause [btn small]'] }] },
    { name: 'not released yet (no row)', files: [adapterFile({ released: false })], rows: [] },
  ];
  tableTest('the file rows', cases, (c) => ({
    state: snapshot({ files: c.files.map((f) => ({ ...f, progress: c.snap && f.id === c.snap.id ? c.snap : null })) }),
  }), async (s, c) => {
    if (c.live) await s.program.emit('download', c.live);
    await s.settle();
    assert.deepEqual((await readHome(s)).rows, c.rows);
  });

  pageTest('a download event redraws the row without a fetch, also on another tab', {
    state: snapshot({ files: [baseFile()] }),
  }, async (s) => {
    await s.boot();
    await s.page.click('#tabs button[data-tab="about"]');
    const before = s.program.calls.length;
    await s.program.emit('download', download({ downloaded: 1_009_688_848 }));
    await s.settle();
    assert.deepEqual(s.program.names().slice(before), []);
    assert.deepEqual((await readHome(s)).rows[0].texts, [HOSTILE, '1.01 GB of 2.02 GB (50%)']);
  });

  const clicks = [
    { name: 'Download', files: [baseFile()], button: 'Download', calls: [['start_download', { id: 'base' }], ['get_state', null]] },
    { name: 'Download update', files: [adapterFile()], button: 'Download update',
      calls: [['start_download', { id: 'adapter-vexil-1.1' }], ['get_state', null]] },
    { name: 'Resume download', files: [baseFile({ partial: 5 })], button: 'Resume download',
      calls: [['start_download', { id: 'base' }], ['get_state', null]] },
    { name: 'Pause', files: [baseFile()], live: download(), button: 'Pause', calls: [['cancel_download', { id: 'base' }]] },
    { name: 'Delete, declined', files: [baseFile({ verified: true })], button: 'Delete', confirm: false, calls: [] },
    { name: 'Delete, confirmed', files: [baseFile({ verified: true })], button: 'Delete', confirm: true,
      calls: [['delete_model', { id: 'base' }], ['get_state', null]] },
    { name: 'Download refused', files: [baseFile()], button: 'Download', refusal: 'already downloading',
      calls: [['start_download', { id: 'base' }]] },
    { name: 'Delete refused', files: [baseFile({ partial: 5 })], button: 'Delete', confirm: true, refusal: HOSTILE,
      calls: [['delete_model', { id: 'base' }]] },
  ];
  for (const c of clicks) c.name = `${c.name}: ${c.calls.map(([name]) => name).join(', ') || 'nothing sent'}`;
  tableTest('the clicks on a file row', clicks, (c) => ({ state: snapshot({ files: c.files }) }), async (s, c) => {
    if (c.live) await s.program.emit('download', c.live);
    if (c.refusal) s.program.refuse(c.calls[0][0], c.refusal, 1);
    if (c.confirm !== undefined) s.confirmAnswers.push(c.confirm);
    const before = s.program.calls.length;
    await s.page.getByRole('button', { name: c.button, exact: true }).click();
    await s.settle();
    assert.deepEqual(s.program.calls.slice(before).map((call) => [call.name, call.args]), c.calls);
    const dialogs = [];
    if (c.confirm !== undefined) dialogs.push({ type: 'confirm', message: `Delete ${HOSTILE}? You would need to download it again.` });
    if (c.refusal) dialogs.push({ type: 'alert', message: c.refusal });
    assert.deepEqual(s.dialogs, dialogs);
  });
});

describe('screenshots', () => {
  const readable = (state) => snapshot({
    models: models(), model: 'Vexil 1.1', active_model: { name: 'Vexil 1.1', formal: 'Llama-Vexil 1.1', source: 'built-in' },
    paired: [{ id: '0123456789abcdef', origin: 'https://tessarin.app', created_at: 1, last_used: null }],
    ...state,
  }, 'Llama 3.2 3B Instruct (Q4_K_M)');
  const states = {
    ready: {
      state: readable({
        runtime: { state: 'ready', variant: 'vulkan', lora: true, port: 40000 }, model_pending: true,
        files: [baseFile({ name: 'Llama 3.2 3B Instruct (Q4_K_M)', file: 'Llama-3.2-3B-Instruct-Q4_K_M.gguf', verified: true }),
                adapterFile({ name: 'Vexil 1.1 adapter update', file: 'vexil-1.1.gguf' })],
        variants: ['cpu', 'vulkan'],
      }),
      live: download({ id: 'adapter-vexil-1.1', downloaded: 20_000_000, total: 48_655_072, bytes_per_sec: 4_500_000 }),
    },
    trouble: {
      state: readable({
        runtime: { state: 'error', message: 'llama-server exited with code 1 before it was ready' }, vulkan_failed: true,
        manifest_error: 'could not load the model list: could not reach https://example.org/models.json: timed out',
        files: [baseFile({ name: 'Llama 3.2 3B Instruct (Q4_K_M)', file: 'Llama-3.2-3B-Instruct-Q4_K_M.gguf',
                           partial: 700_000_000 })],
        bridge_port: null,
      }),
      live: download({ phase: 'error', downloaded: 700_000_000,
                       error: 'connection was interrupted (the download can be resumed)' }),
      running: true,
    },
  };
  for (const [colorScheme, width] of [['light', 920], ['dark', 920], ['light', 700]]) {
    const shown = width < 920 ? ['ready'] : Object.keys(states);
    const suffix = `${colorScheme}${width < 920 ? '-narrow' : ''}`;
    pageTest(`the Overview ${shown.join(' and ')}, ${suffix}`, {
      state: states.ready.state, colorScheme, width, height: 1000,
    }, async (s) => {
      await s.boot();
      for (const name of shown) {
        const c = states[name];
        s.program.state = c.state;
        s.program.bench = benchStatus({ running: c.running ?? false });
        await s.program.emit('changed');
        await s.program.emit('download', c.live);
        await redraw(s);
        console.log(`screenshot: ${await s.screenshot(`overview-${name}-${suffix}`)}`);
      }
    });
  }
});
