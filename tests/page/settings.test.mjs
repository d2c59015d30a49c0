// The Settings tab: the form filled from the program's settings and left alone while edited, the record it
// saves, the browser's validation in front of the save, the answer and the refusal, and the adapter picker
// through the shell's file dialog.
import assert from 'node:assert/strict';
import { describe } from 'node:test';

import { inPage, pageTest } from './harness/browser.mjs';
import { snapshot } from './harness/fixtures.mjs';
import { ADAPTER_DIALOG } from './harness/program.mjs';

const STORED = {
  model: 'vexil-1.0', manifest_url: 'https://models.example/list.json', adapter_path: '/home/u/my adapter.gguf',
  runtime: 'cpu', gpu_layers: '20', threads: 6, ctx_size: 8192, json_grammar: false, show_requests: true,
  start_minimized: true, start_with_os: false,
};

async function openTab(s, name) {
  await s.page.click(`#tabs button[data-tab="${name}"]`);
  await s.settle();
}

function form(s) {
  return inPage(s, () => {
    const v = (id) => document.getElementById(id).value;
    const c = (id) => document.getElementById(id).checked;
    return {
      adapter: v('s-adapter'), runtime: v('s-runtime'), gpu: v('s-gpu'), threads: v('s-threads'), ctx: v('s-ctx'),
      grammar: c('s-grammar'), show: c('s-show'), autostart: c('s-autostart'), minimized: c('s-minimized'),
      manifest: v('s-manifest'), saved: document.getElementById('saved').textContent,
    };
  });
}

// Submits the form as the user does; answers the records save_settings was called with since `from`.
async function save(s, from = 0) {
  await s.page.click('#settings button[type="submit"]');
  await s.settle();
  return s.program.calls.slice(from).filter((c) => c.name === 'save_settings').map((c) => c.args.settings);
}

// Puts the stored settings back and lets the clean form show them (after a save, or at the start).
async function restore(s) {
  s.program.state.settings = structuredClone(STORED);
  await s.program.emit('changed');
  await s.settle();
  assert.equal(await inPage(s, () => settingsDirty), false);
}

const FILLED = {
  adapter: '/home/u/my adapter.gguf', runtime: 'cpu', gpu: '20', threads: '6', ctx: '8192', grammar: false,
  show: true, autostart: false, minimized: true, manifest: 'https://models.example/list.json',
};

pageTest('the form shows the stored settings, and a save without edits sends them back', {
  state: snapshot({ settings: STORED }),
}, async (s) => {
  await s.boot();
  await openTab(s, 'settings');
  assert.deepEqual(await form(s), { ...FILLED, saved: '' });
  assert.deepEqual(await save(s), [{
    adapter_path: '/home/u/my adapter.gguf', runtime: 'cpu', gpu_layers: '20', threads: 6, ctx_size: 8192,
    json_grammar: false, show_requests: true, start_with_os: false, start_minimized: true,
    manifest_url: 'https://models.example/list.json',
  }]);
  assert.equal((await form(s)).saved, 'Saved');
});

pageTest('edits survive events and tab switches; the save answers with the stored values', {
  state: snapshot({ settings: STORED }),
}, async (s) => {
  await s.boot();
  await openTab(s, 'settings');
  await s.page.fill('#s-gpu', '  ALL ');
  await s.page.fill('#s-manifest', '  https://models.example/other.json  ');
  await s.page.click('#s-show');
  assert.equal((await form(s)).saved, 'Not saved');

  // The program's settings change meanwhile; the edited form keeps the user's values.
  s.program.state.settings.threads = 99;
  await s.program.emit('changed');
  await s.settle();
  await openTab(s, 'about');
  await openTab(s, 'settings');
  const edited = { ...FILLED, gpu: '  ALL ', manifest: '  https://models.example/other.json  ', show: false, saved: 'Not saved' };
  assert.deepEqual(await form(s), edited);

  const [record] = await save(s);
  assert.deepEqual([record.gpu_layers, record.manifest_url, record.show_requests, record.threads],
                   ['ALL', 'https://models.example/other.json', false, 6]);
  // The form now shows what the program stored.
  assert.deepEqual(await form(s), { ...edited, gpu: 'all', manifest: 'https://models.example/other.json', saved: 'Saved' });
  assert.equal(await inPage(s, () => settingsDirty), false);
  // A save never touches the model chosen on the Overview.
  assert.equal(s.program.state.settings.model, 'vexil-1.0');

  // Clean again: a later change of the program's settings shows.
  s.program.state.settings.threads = 12;
  await s.program.emit('changed');
  await s.settle();
  assert.equal((await form(s)).threads, '12');
});

describe('the record a save sends', () => {
  // Fields typed, then what the record carries for them.
  const cases = [
    { name: 'empty number fields', fill: { '#s-threads': '', '#s-ctx': '' }, sent: { threads: 0, ctx_size: 4096 } },
    { name: 'exponent notation is the number the field accepted', fill: { '#s-threads': '2e1', '#s-ctx': '1.536e3' },
      sent: { threads: 20, ctx_size: 1536 } },
    { name: 'the limits pass', fill: { '#s-threads': '256', '#s-ctx': '32768' }, sent: { threads: 256, ctx_size: 32768 } },
    { name: 'the lowest values pass', fill: { '#s-threads': '0', '#s-ctx': '1024' }, sent: { threads: 0, ctx_size: 1024 } },
    { name: 'GPU layers trimmed', fill: { '#s-gpu': '  20 ' }, sent: { gpu_layers: '20' } },
    { name: 'empty GPU layers is not its placeholder', fill: { '#s-gpu': '' }, sent: { gpu_layers: '' } },
    { name: 'manifest address trimmed', fill: { '#s-manifest': ' https://m.example/x.json ' },
      sent: { manifest_url: 'https://m.example/x.json' } },
    { name: 'empty manifest address', fill: { '#s-manifest': '' }, sent: { manifest_url: '' } },
  ];
  pageTest(cases.map((c) => c.name).join('; '), { state: snapshot({ settings: STORED }) }, async (s) => {
    await s.boot();
    await openTab(s, 'settings');
    for (const c of cases) {
      await restore(s);
      for (const [selector, text] of Object.entries(c.fill)) await s.page.fill(selector, text);
      const [record] = await save(s, s.program.calls.length);
      const expected = {
        adapter_path: '/home/u/my adapter.gguf', runtime: 'cpu', gpu_layers: '20', threads: 6, ctx_size: 8192,
        json_grammar: false, show_requests: true, start_with_os: false, start_minimized: true,
        manifest_url: 'https://models.example/list.json', ...c.sent,
      };
      // The order of the keys is part of the command.
      assert.deepEqual(Object.keys(record), Object.keys(expected), c.name);
      assert.deepEqual(record, expected, c.name);
    }
  });

  pageTest('the adapter path is sent untrimmed, the other choices as ticked', {
    state: snapshot({ settings: { ...STORED, adapter_path: ' /tmp/a.gguf ' } }),
  }, async (s) => {
    await s.boot();
    await openTab(s, 'settings');
    await s.page.selectOption('#s-runtime', 'vulkan');
    for (const id of ['#s-grammar', '#s-show', '#s-autostart', '#s-minimized']) await s.page.click(id);
    const [record] = await save(s);
    assert.deepEqual(record, {
      adapter_path: ' /tmp/a.gguf ', runtime: 'vulkan', gpu_layers: '20', threads: 6, ctx_size: 8192,
      json_grammar: true, show_requests: false, start_with_os: true, start_minimized: false,
      manifest_url: 'https://models.example/list.json',
    });
  });
});

describe('the browser\'s validation stops a save with no call', () => {
  const cases = [
    ['#s-threads', '257'], ['#s-threads', '-1'], ['#s-threads', '12.5'],
    ['#s-ctx', '1000'], ['#s-ctx', '4000'], ['#s-ctx', '33280'], ['#s-ctx', '0'],
  ];
  pageTest(cases.map(([selector, text]) => `${selector} ${text}`).join(', '), { state: snapshot({ settings: STORED }) },
           async (s) => {
    await s.boot();
    await openTab(s, 'settings');
    for (const [selector, text] of cases) {
      const kept = await inPage(s, (sel) => document.querySelector(sel).value, selector);
      await s.page.fill(selector, text);
      assert.deepEqual(await save(s), [], `${selector} ${text}`);
      assert.equal(await inPage(s, (sel) => document.querySelector(sel).matches(':invalid'), selector), true);
      assert.equal((await form(s)).saved, 'Not saved');
      await s.page.fill(selector, kept);
    }
  });
});

pageTest('a refused save is shown and keeps the edits and the chosen file; a later save succeeds', {
  state: snapshot({ settings: STORED }),
}, async (s) => {
  await s.boot();
  await openTab(s, 'settings');
  s.program.answer('dialog.open', '/home/u/new.gguf', 1);
  await s.page.click('#btn-adapter');
  await s.settle();
  await s.page.fill('#s-threads', '8');
  const refusal = 'could not change start-up setting: permission denied';
  s.program.refuse('save_settings', refusal, 1);
  assert.equal((await save(s)).length, 1);
  assert.deepEqual(s.dialogs, [{ type: 'alert', message: refusal }]);
  assert.deepEqual(await form(s), { ...FILLED, adapter: '/home/u/new.gguf', threads: '8', saved: 'Not saved' });
  assert.deepEqual(await inPage(s, () => [settingsDirty, pendingAdapter]), [true, '/home/u/new.gguf']);

  const records = await save(s);
  assert.deepEqual(records.map((r) => [r.adapter_path, r.threads]), [['/home/u/new.gguf', 8], ['/home/u/new.gguf', 8]]);
  assert.deepEqual(await inPage(s, () => [settingsDirty, pendingAdapter]), [false, null]);
  assert.equal((await form(s)).saved, 'Saved');
});

describe('the adapter picker', () => {
  // Each step: 'choose' (the dialog answers a path), 'cancel' (it answers nothing), 'fail' (the dialog
  // fails), 'clear' (the Clear button). Then the field, the note (null: as it was) and the saved record's path.
  const cases = [
    { steps: ['choose'], field: '/home/u/new.gguf', saved: 'Not saved', sent: '/home/u/new.gguf' },
    { steps: ['cancel'], field: '/home/u/my adapter.gguf', saved: null, sent: '/home/u/my adapter.gguf' },
    { steps: ['fail'], field: '/home/u/my adapter.gguf', saved: null, sent: '/home/u/my adapter.gguf' },
    { steps: ['clear'], field: '', saved: 'Not saved', sent: '' },
    { steps: ['choose', 'clear'], field: '', saved: 'Not saved', sent: '' },
    { steps: ['clear', 'choose'], field: '/home/u/new.gguf', saved: 'Not saved', sent: '/home/u/new.gguf' },
    { steps: ['choose', 'cancel'], field: '/home/u/new.gguf', saved: 'Not saved', sent: '/home/u/new.gguf' },
    { steps: ['clear', 'cancel'], field: '', saved: 'Not saved', sent: '' },
  ];
  pageTest(cases.map((c) => c.steps.join(' then ')).join('; '), { state: snapshot({ settings: STORED }) }, async (s) => {
    await s.boot();
    await openTab(s, 'settings');
    for (const c of cases) {
      const name = c.steps.join(' then ');
      await restore(s);
      const note = (await form(s)).saved;
      const from = s.program.calls.length;
      for (const step of c.steps) {
        if (step === 'clear') {
          await s.page.click('#btn-adapter-clear');
          continue;
        }
        if (step === 'choose') s.program.answer('dialog.open', '/home/u/new.gguf', 1);
        if (step === 'fail') s.program.refuse('dialog.open', 'the file dialog could not be shown', 1);
        // A cancel is the stand-in's own answer: nothing.
        await s.page.click('#btn-adapter');
        await s.settle();
      }
      // Events that arrive meanwhile leave a picked file alone.
      await s.program.emit('changed');
      await s.settle();
      const shown = await form(s);
      assert.deepEqual([shown.adapter, shown.saved], [c.field, c.saved ?? note], name);
      assert.deepEqual(s.dialogs, [], 'nothing is shown');
      const dialogCalls = s.program.calls.slice(from).filter((call) => call.kind === 'service');
      assert.equal(dialogCalls.length, c.steps.filter((step) => step !== 'clear').length, name);
      assert.ok(dialogCalls.every((call) => call.name === 'dialog.open' &&
                                  JSON.stringify(call.args) === JSON.stringify(ADAPTER_DIALOG)));
      const [record] = await save(s, from);
      assert.equal(record.adapter_path, c.sent, name);
    }
  });
});

for (const [colorScheme, width] of [['light', 920], ['dark', 920], ['light', 700]]) {
  pageTest(`screenshot: the Settings tab, ${colorScheme}, ${width} px`, {
    colorScheme, width, state: snapshot({ settings: STORED }, 'Vexil 1.1'),
  }, async (s) => {
    await s.boot();
    await openTab(s, 'settings');
    await s.page.fill('#s-threads', '8');
    await s.screenshot(`settings-${colorScheme}-${width}`);
  });
}
