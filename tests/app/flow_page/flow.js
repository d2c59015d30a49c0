// A new user's first run, driven through the program's commands as the page drives them: accept the
// licence, take the model list from the address the smoke test serves, download the base model, and
// wait until the model server is ready. Each step is listed on the page; the body turns green at the end
// and red at the first failure.
'use strict';

const shell = window.__TESSARIN__;
// The smoke test serves the list here, inside a network namespace of its own.
const MANIFEST_URL = 'https://127.0.0.1:8443/manifest.json';
const PATIENCE_MS = 60000;

function note(text) {
  const item = document.createElement('li');
  item.textContent = text;
  document.getElementById('steps').append(item);
}

function expect(condition, what) {
  if (!condition) throw new Error(what);
}

function baseFile(state) {
  return state.files.find((file) => file.id === 'base');
}

// Resolves with the state once `condition` holds for it; looks again on every `changed` and `download`
// event, and at least every half second.
async function stateWhere(condition, what) {
  const deadline = Date.now() + PATIENCE_MS;
  let wake = () => {};
  const stops = [await shell.listen('changed', () => wake()), await shell.listen('download', () => wake())];
  try {
    for (;;) {
      const state = await shell.invoke('get_state');
      if (condition(state)) return state;
      if (Date.now() > deadline) throw new Error('timed out waiting for ' + what + ': ' + JSON.stringify(state.runtime));
      await new Promise((resolve) => { wake = resolve; setTimeout(resolve, 500); });
    }
  } finally {
    for (const stop of stops) stop();
  }
}

async function run() {
  await shell.invoke('ui_ready');
  let state = await shell.invoke('get_state');
  expect(!state.license_accepted, 'the licence is accepted already');
  note('fresh start: licence not accepted, runtime ' + state.runtime.state);

  expect(await shell.invoke('accept_license') === null, 'accept_license answered something');
  state = await shell.invoke('get_state');
  expect(state.license_accepted, 'the licence is not accepted');
  note('licence accepted');

  state = await shell.invoke('save_settings', { settings: { ...state.settings, manifest_url: MANIFEST_URL } });
  expect(state.manifest_error === null, 'model list: ' + state.manifest_error);
  const base = baseFile(state);
  expect(base && base.released && !base.verified, 'base model entry ' + JSON.stringify(base));
  note('model list from ' + MANIFEST_URL + ': ' + base.name);

  let downloads = 0;
  await shell.listen('download', () => { downloads += 1; });
  expect(await shell.invoke('start_download', { id: 'base' }) === null, 'start_download answered something');
  note('download started');

  state = await stateWhere((s) => baseFile(s).verified, 'the base model to be verified');
  expect(baseFile(state).progress.phase === 'done', 'download ' + JSON.stringify(baseFile(state).progress));
  note('base model verified after ' + downloads + ' download events');

  state = await stateWhere((s) => s.runtime.state === 'ready', 'the model server to be ready');
  note('model server ready (' + state.runtime.variant + ', port ' + state.runtime.port + ')');
  document.body.className = 'ready';
}

run().catch((error) => {
  note('FAILED: ' + String(error));
  document.body.className = 'failed';
});
