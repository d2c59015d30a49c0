// The page's script: the first-run licence screen, the main shell with its tabs, and the core that every
// tab uses. Plain script, no framework. Every text that comes from the program goes into the page as text
// (textContent, or el's children), never as markup.
'use strict';

// The window shell's script interface (injected before this script runs).
const shell = window.__TESSARIN__;

// The latest state snapshot (get_state), or null before the first answer.
let state = null;
// File id -> the latest download progress event; entries are replaced, never removed.
const progress = Object.create(null);
let tab = 'home';
let settingsDirty = false;
let pendingAdapter = null;
let switching = null;
// The latest benchmark status (bench_status), or null before the first answer.
let bench = null;
const BENCH_POLL_MS = 3000;

const REFRESH_MS = 1000;
// The program answers page commands only once its start-up hook has registered its state: the first
// calls are repeated until they are answered, so a first run never leaves the window hidden.
const START_RETRY_MS = 500;
// The faces the first frame is drawn with; the window is shown only once they are in.
const START_FACES = ['400 14px Inter', '500 14px Inter', '600 14px Inter', '400 20px Newsreader',
                     '400 12px "JetBrains Mono"'];
const STATUS_WORDS = new Map([['ready', 'Ready'], ['starting', 'Starting…'], ['stopped', 'Stopped'],
                              ['error', 'Error']]);
const DOT_STATES = ['ready', 'starting', 'error'];

// For a command's follow-up whose failure was already shown by call().
const ignore = () => {};

function $(id) {
  return document.getElementById(id);
}

// el('button', {class: 'btn', onclick: f, disabled: false}, 'Start', [child, 0]): a new element. Numbers
// and texts become text nodes; null, undefined and false children are skipped; lists are flattened once.
function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  if (attributes !== null && typeof attributes === 'object' && !(attributes instanceof Node) &&
      !Array.isArray(attributes)) {
    for (const [key, value] of Object.entries(attributes)) {
      if (key === 'class') {
        node.className = value;
      } else if (key.startsWith('on')) {
        node.addEventListener(key.slice(2), value);
      } else if (value === true) {
        node.setAttribute(key, '');
      } else if (value !== false && value !== null && value !== undefined) {
        node.setAttribute(key, String(value));
      }
    }
  } else if (attributes !== undefined) {
    children.unshift(attributes);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

// A command whose refusal the user must see: the refusal is shown in an alert, then passed on so that
// nothing chained after the call runs.
async function call(command, args) {
  try {
    return await shell.invoke(command, args);
  } catch (failure) {
    alert(String(failure));
    throw failure;
  }
}

// Fetches the state and draws it. A failure shows nothing: the page keeps what it has until a later
// refresh succeeds.
async function refresh() {
  let snapshot;
  try {
    snapshot = await shell.invoke('get_state');
  } catch {
    return;
  }
  state = snapshot;
  render();
}

// Fetches the benchmark status and keeps it; the Benchmark tab draws it.
async function refreshBench() {
  let status;
  try {
    status = await shell.invoke('bench_status');
  } catch {
    return;
  }
  bench = status;
}

function setText(id, text) {
  const node = $(id);
  if (node !== null && node.textContent !== text) node.textContent = text;
}

// Each tab's drawing from `state`, filled in by that tab's code.
function renderHome() {}

function render() {
  const accepted = state.license_accepted === true;
  $('license').hidden = accepted;
  $('main').hidden = !accepted;
  if (!accepted) return;

  const runtime = state.runtime ? state.runtime.state : undefined;
  $('dot').className = DOT_STATES.includes(runtime) ? 'dot ' + runtime : 'dot';
  setText('status-word', STATUS_WORDS.has(runtime) ? STATUS_WORDS.get(runtime) : String(runtime));
  for (const id of ['model-name', 'home-title', 'bench-model']) setText(id, String(state.model));

  renderHome();
  renderSites();
  renderActivity();
  if (!settingsDirty) fillSettings();
  setText('version', String(state.version));
  setText('data-dir', String(state.data_dir));
}

// Sizes in decimal units; each threshold is tested on the unrounded value.
function fmtBytes(n) {
  if (n === null || n === undefined) return '?';
  if (n >= 1e9) return (n / 1e9).toFixed(2) + ' GB';
  if (n >= 1e6) return (n / 1e6).toFixed(1) + ' MB';
  if (n >= 1e3) return Math.round(n / 1e3) + ' kB';
  return n + ' B';
}

function fmtTime(seconds) {
  return new Date(seconds * 1000).toLocaleTimeString();
}

function fmtDate(seconds) {
  return new Date(seconds * 1000).toLocaleString();
}

function mmss(s) {
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

function showTab(name) {
  tab = name;
  for (const button of $('tabs').querySelectorAll('button')) button.classList.toggle('on', button.dataset.tab === name);
  for (const panel of document.querySelectorAll('.tab')) panel.hidden = panel.id !== 'tab-' + name;
  if (name === 'bench') refreshBench();
}

function wire() {
  $('license-check').addEventListener('change', (event) => {
    $('license-accept').disabled = !event.target.checked;
  });
  $('license-accept').addEventListener('click', () => {
    call('accept_license').then(() => { refresh(); }, ignore);
  });
  for (const button of $('tabs').querySelectorAll('button')) {
    button.addEventListener('click', () => showTab(button.dataset.tab));
  }
  // Outside links open in the user's browser, never in the window; one listener serves every such link,
  // also those drawn later and clicks on something inside the link.
  document.addEventListener('click', (event) => {
    const link = event.target instanceof Element ? event.target.closest('a[data-ext]') : null;
    if (link === null) return;
    event.preventDefault();
    shell.service('opener.open_url', { url: link.href }).catch(ignore);
  });
  wireSites();
  wireSettings();
  wireAbout();
}

// ---- Websites tab: pairing and the paired websites ----

// A pairing code's life in seconds: the full width of the pair box's bar.
const PAIR_CODE_LIFE_S = 120;

function renderSites(s = state) {
  const pairing = s.pairing;
  if (pairing) {
    $('pair-box').hidden = false;
    const code = String(pairing.code);
    setText('pair-code', code.slice(0, 3) + ' ' + code.slice(3));
    $('pair-bar').style.width = (pairing.seconds_left / PAIR_CODE_LIFE_S * 100) + '%';
    setText('pair-left', 'New code in ' + mmss(pairing.seconds_left) + ' · pairing closes in ' +
            mmss(pairing.open_seconds_left));
    $('btn-pair').hidden = true;
  } else {
    $('pair-box').hidden = true;
    $('btn-pair').hidden = false;
  }

  const rows = s.paired.length === 0 ? [el('p', { class: 'empty' }, 'No websites paired yet.')]
    : s.paired.slice().reverse().map(siteRow);
  $('paired').replaceChildren(...rows);
}

function siteRow(site) {
  const remove = () => {
    if (!confirm('Remove ' + site.origin + '? It will need a new code to use Vexil.')) return;
    call('revoke_site', { id: site.id }).then(() => { refresh(); }, ignore);
  };
  return el('div', { class: 'row' },
    el('div', { class: 'row-head' },
      el('span', { class: 'site-origin' }, String(site.origin)),
      el('button', { type: 'button', class: 'link quiet', onclick: remove }, 'Remove')),
    el('div', { class: 'row-text' }, 'Paired ' + fmtDate(site.created_at),
       site.last_used ? ' · last used ' + fmtDate(site.last_used) : null));
}

function wireSites() {
  $('btn-pair').addEventListener('click', () => {
    call('open_pairing').then(() => { refresh(); }, ignore);
  });
  $('btn-pair-close').addEventListener('click', () => {
    call('close_pairing').then(() => { refresh(); }, ignore);
  });
}

// ---- Activity tab: the request counters and the recent requests ----

const COUNTERS = [['Plans', 'plan_ok'], ['Failed plans', 'plan_failed'], ['Pairings', 'pair_ok'],
                  ['Wrong codes', 'pair_failed'], ['Status checks', 'status'], ['Blocked', 'denied']];

// Origins, paths and request texts are whatever a web page or local program sent: text only.
function renderActivity(s = state) {
  $('counts').replaceChildren(...COUNTERS.map(([label, key]) =>
    el('div', { class: 'stat' }, el('span', { class: 'eyebrow' }, label), el('b', null, String(s.counts[key])))));

  const show = s.settings.show_requests === true;
  $('th-req').hidden = !show;
  setText('show-req-note', show ? 'Request text is shown. Change this in Settings.'
                                : 'Request text is hidden. Change this in Settings.');
  $('log-empty').hidden = s.log.length > 0;
  $('log').replaceChildren(...s.log.map((entry) => el('tr', null,
    el('td', { class: 'num' }, fmtTime(entry.at)),
    el('td', null, String(entry.origin)),
    el('td', null, String(entry.path)),
    el('td', { class: entry.status < 300 ? 'num st-ok' : 'num st-bad' }, String(entry.status)),
    el('td', { class: 'num' }, entry.ms + ' ms'),
    show ? el('td', { class: 'req' }, entry.request === null || entry.request === undefined ? '' : String(entry.request))
         : null)));
}

// ---- Settings tab: the settings form and the adapter picker ----

const SETTINGS_CHECKS = [['s-grammar', 'json_grammar'], ['s-show', 'show_requests'],
                         ['s-autostart', 'start_with_os'], ['s-minimized', 'start_minimized']];

function fillSettings(st = state.settings) {
  $('s-adapter').value = pendingAdapter !== null ? pendingAdapter : st.adapter_path;
  $('s-runtime').value = st.runtime;
  $('s-gpu').value = st.gpu_layers;
  $('s-threads').value = st.threads;
  $('s-ctx').value = st.ctx_size;
  for (const [id, key] of SETTINGS_CHECKS) $(id).checked = st[key] === true;
  $('s-manifest').value = st.manifest_url;
}

// A number field read once the form's validation has passed it: its numeric value, so that what the
// field accepted ("2e1" is 20) is what is saved. An empty field gives `empty`.
function wholeNumber(id, empty) {
  const number = $(id).valueAsNumber;
  return Number.isFinite(number) ? Math.trunc(number) : empty;
}

// The record save_settings takes; its key order is part of the command.
function readSettings() {
  const threads = wholeNumber('s-threads', 0);
  const ctx = wholeNumber('s-ctx', 4096);
  return {
    adapter_path: $('s-adapter').value,
    runtime: $('s-runtime').value,
    gpu_layers: $('s-gpu').value.trim(),
    threads: threads < 0 ? 0 : threads,
    ctx_size: ctx === 0 ? 4096 : ctx,
    json_grammar: $('s-grammar').checked,
    show_requests: $('s-show').checked,
    start_with_os: $('s-autostart').checked,
    start_minimized: $('s-minimized').checked,
    manifest_url: $('s-manifest').value.trim(),
  };
}

function markEdited() {
  settingsDirty = true;
  setText('saved', 'Not saved');
}

function wireSettings() {
  const form = $('settings');
  form.addEventListener('input', markEdited);
  // Runs only once the browser's own validation has passed the form.
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    call('save_settings', { settings: readSettings() }).then((snapshot) => {
      state = snapshot;
      settingsDirty = false;
      pendingAdapter = null;
      setText('saved', 'Saved');
      render();
    }, ignore);
  });
  $('btn-adapter').addEventListener('click', () => {
    const options = { multiple: false, directory: false, filters: [{ name: 'GGUF LoRA adapter', extensions: ['gguf'] }] };
    shell.service('dialog.open', options).then((path) => {
      if (typeof path !== 'string' || path === '') return;
      pendingAdapter = path;
      $('s-adapter').value = path;
      markEdited();
    }, ignore);
  });
  $('btn-adapter-clear').addEventListener('click', () => {
    pendingAdapter = '';
    $('s-adapter').value = '';
    markEdited();
  });
}

// ---- About tab: the base model's licence on demand ----

function wireAbout() {
  $('btn-view-license').addEventListener('click', async () => {
    const box = $('about-license');
    if (box.hidden) {
      let text;
      try {
        text = await shell.invoke('license_text');
      } catch {
        return;
      }
      box.textContent = String(text);
    }
    box.hidden = !box.hidden;
  });
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function untilAnswered(command) {
  for (;;) {
    try {
      return await shell.invoke(command);
    } catch {
      await sleep(START_RETRY_MS);
    }
  }
}

async function start() {
  wire();
  const [snapshot, licence] = await Promise.all([untilAnswered('get_state'), untilAnswered('license_text')]);
  state = snapshot;
  $('license-text').textContent = String(licence);
  render();
  $('app').hidden = false;

  await Promise.all(START_FACES.map((face) => document.fonts.load(face).catch(ignore)));
  await document.fonts.ready;
  // Shown only after a frame with the final fonts has been painted. (A hidden window paints no frames;
  // the shell's interface stands in a timer for them then.)
  requestAnimationFrame(() => requestAnimationFrame(() => {
    shell.invoke('ui_ready').catch(ignore);
  }));

  await Promise.all([
    shell.listen('download', ({ payload }) => {
      if (payload === null || typeof payload !== 'object' || typeof payload.id !== 'string') return;
      progress[payload.id] = payload;
      if (state !== null) renderHome();
    }),
    shell.listen('changed', () => {
      refresh();
      refreshBench();
    }),
    shell.listen('request', () => { refresh(); }),
  ]);

  setInterval(() => {
    if (document.hidden) return;
    if (bench !== null && bench.running === true && tab === 'bench') return;
    if (state !== null && (state.pairing || tab !== 'settings')) refresh();
  }, REFRESH_MS);
  refreshBench();
  setInterval(() => {
    if (!document.hidden && tab === 'bench') refreshBench();
  }, BENCH_POLL_MS);
}

start();
