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

// Runs `work` so that at most one run is under way: a call made meanwhile is merged with every other such
// call into one more run, started when the current one ends. The promise a call answers resolves once a
// run that began after the call has finished, failed or not, so a caller that awaits it sees everything
// that happened before it asked. However many events ask, the program gets one request at a time.
function coalesced(work) {
  let running = false;
  let next = null;  // {promise, resolve} of the calls waiting for the next run
  const waitForNext = () => {
    if (next === null) {
      let resolve;
      const promise = new Promise((r) => { resolve = r; });
      next = { promise, resolve };
    }
    return next.promise;
  };
  const loop = async () => {
    running = true;
    try {
      while (next !== null) {
        const done = next.resolve;
        next = null;
        try {
          await work();
        } catch (failure) {
          // Reported as the shell reports a failing handler; the merged calls still get their run.
          console.error(failure);
        } finally {
          done();
        }
      }
    } finally {
      running = false;
    }
  };
  return () => {
    const promise = waitForNext();
    if (!running) loop();
    return promise;
  };
}

// Fetches the state and draws it. A failure shows nothing: the page keeps what it has until a later
// refresh succeeds.
const refresh = coalesced(async () => {
  let snapshot;
  try {
    snapshot = await shell.invoke('get_state');
  } catch {
    return;
  }
  state = snapshot;
  render();
});

// Fetches the benchmark status, keeps it and draws the Benchmark tab. A failure shows nothing: the tab
// keeps its last drawing.
const refreshBench = coalesced(async () => {
  let status;
  try {
    status = await shell.invoke('bench_status');
  } catch {
    return;
  }
  bench = status;
  renderBench();
});

function setText(id, text) {
  const node = $(id);
  if (node !== null && node.textContent !== text) node.textContent = text;
}

// Each tab's drawing from `state`, filled in by that tab's code.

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

// ---------------------------------------------------------------------------------------------------------
// Overview tab: the model server's state with Start/Restart/Stop, the model switch, the model files with
// their downloads, and where the website bridge listens.
// ---------------------------------------------------------------------------------------------------------

// The simulator website whose pages use the bridge.
const SIMULATOR_SITE = 'tessarin.app';
const BUSY_PHASES = ['checking', 'downloading', 'verifying'];
const VARIANT_NAMES = new Map([['vulkan', 'GPU (Vulkan)'], ['metal', 'GPU (Metal)'], ['cpu', 'CPU']]);
const ADAPTER_WORDS = new Map([['settings', 'Your file'], ['downloaded', 'Downloaded'], ['built-in', 'Built in']]);
const SOURCE_TEXTS = new Map([['built-in', 'built into this app'], ['downloaded', 'downloaded update'],
                              ['settings', 'your adapter file (Settings)'], ['none', 'adapter missing: base model only']]);

function variantName(v) {
  return VARIANT_NAMES.has(v) ? VARIANT_NAMES.get(v) : v;
}

function adapterWord(s) {
  return ADAPTER_WORDS.get(s.adapter_source) ?? 'None';
}

function benchBusy() {
  return bench !== null && bench.running === true;
}

function runtimeSentence(s, base) {
  const runtime = s.runtime;
  const variant = variantName(runtime.variant);
  let text;
  if (runtime.state === 'ready') {
    text = `Running on ${variant}${runtime.lora ? '' : ', base model only (no Vexil adapter loaded)'}. ` +
           'Paired websites can use it now.';
  } else if (runtime.state === 'starting' && switching !== null) {
    text = `Switching to ${s.model} on ${variant}… This takes a few seconds.`;
  } else if (runtime.state === 'starting') {
    text = `Starting on ${variant}… Loading the model can take a minute.`;
  } else if (runtime.state === 'error') {
    text = String(runtime.message);
  } else if (base === undefined || !base.verified) {
    text = 'Download the base model below to start.';
  } else {
    text = 'Stopped. Start it to let paired websites use Vexil on this computer.';
  }
  if (s.vulkan_failed === true && s.settings.runtime === 'auto') {
    text += ' The GPU build could not start on this computer, so the CPU build is used.';
  }
  return s.variants.length === 0 ? 'llama-server is missing from this installation.' : text;
}

function renderHome(s = state) {
  const base = s.files.find((f) => f.id === 'base');
  const runtime = s.runtime.state;
  setText('runtime-text', runtimeSentence(s, base));

  const start = $('btn-start');
  start.disabled = base === undefined || !base.verified || runtime === 'starting';
  setText('btn-start', runtime === 'ready' ? 'Restart' : 'Start');
  $('btn-stop').disabled = runtime === 'stopped' || runtime === 'error';

  const note = typeof s.manifest_error === 'string' ? s.manifest_error : '';
  $('manifest-error').hidden = note === '';
  setText('manifest-error', note);

  setText('stat-runtime', runtime === 'ready' || runtime === 'starting' ? String(variantName(s.runtime.variant)) : '–');
  setText('stat-adapter', adapterWord(s));
  setText('stat-sites', String(s.paired.length));

  renderModels(s);
  $('files').replaceChildren(...s.files.map((f) => fileRow(f, s)).filter((row) => row !== null));

  setText('bridge-text', s.bridge_port !== null && s.bridge_port !== undefined
    ? `Listening on 127.0.0.1:${s.bridge_port}, on this computer only. Pair ${SIMULATOR_SITE} in Websites.`
    : 'Not running: ports 47133 to 47137 are all in use.');
}

function renderModels(s) {
  const busy = benchBusy();
  const key = s.models.map((m) => [m.id, m.selected, m.installed, switching, busy].map(String).join('|')).join(',');
  const container = $('model-switch');
  // Rebuilt only when something it shows changes, so that focus and hover survive the frequent renders.
  if (container.dataset.key !== key) {
    container.dataset.key = key;
    container.replaceChildren(...s.models.map((m) => {
      const tooltip = !m.installed ? `${m.name} is not in this build`
        : busy && !m.selected ? 'Stop the benchmark first'
        : m.formal;
      return el('button', {
        type: 'button', role: 'radio', 'aria-checked': String(m.selected === true), title: tooltip,
        disabled: !m.selected && (!m.installed || switching !== null || busy),
        onclick: () => { if (!m.selected) switchModel(m.id); },
      }, String(m.name), m.newest ? el('span', { class: 'seg-sub' }, 'newest') : null);
    }));
  }

  const a = s.active_model;
  const chosen = s.models.find((m) => m.selected);
  const source = SOURCE_TEXTS.has(a.source) ? SOURCE_TEXTS.get(a.source) : a.source;
  let line = `${a.formal} · ${source}`;
  if (s.local_adapter_missing === true) {
    line = `The adapter file chosen in Settings was not found, so ${a.name} runs as the base model only. ` +
           'Clear it in Settings to use the built-in adapter.';
  } else if (a.source === 'settings') {
    line += `. The adapter file chosen in Settings is used instead of ${chosen ? chosen.name : 'the switch'} ` +
            'until it is cleared.';
  } else if (s.model_pending === true && s.runtime.state === 'ready') {
    line += '. Restart to apply the change.';
  }
  if (busy) line += ' · A benchmark is running: switch when it ends.';
  setText('model-detail', line);
}

// While switch_model runs, every render draws with `switching` set: the other segments stay disabled, so a
// second switch cannot start. A refusal was shown by call(); the page refreshes either way.
async function switchModel(id) {
  switching = id;
  renderHome(state);
  try {
    state = await call('switch_model', { id });
  } catch {
    // shown by call()
  }
  switching = null;
  await refresh();
}

function startDownload(id) {
  call('start_download', { id }).then(() => { refresh(); }, ignore);
}

function rowHead(title, meta) {
  return el('div', { class: 'row-head' }, el('span', { class: 'row-title' }, title),
            el('span', { class: 'row-meta' }, meta));
}

function fileRow(f, s) {
  // The latest download event of the file wins over the snapshot's progress, which may be older.
  const p = progress[f.id] ?? f.progress ?? null;
  const busy = p !== null && BUSY_PHASES.includes(p.phase);
  const adapter = f.id.startsWith('adapter');
  const title = adapter ? String(f.name) : 'Base model';
  const partial = f.partial > 0;

  if (adapter && !f.verified && !busy) {
    // The built-in list's adapters have no address: a row only once an update is listed.
    if (!f.released) return null;
    return el('div', { class: 'row' },
      rowHead(title, 'Update'),
      el('div', { class: 'row-text' }, `An update to the built-in adapter · ${fmtBytes(f.size)}`),
      el('div', { class: 'actions' },
        el('button', { type: 'button', class: 'btn small', onclick: () => startDownload(f.id) },
           partial ? 'Resume download' : 'Download update')));
  }

  let status;
  if (busy && p.phase === 'verifying') {
    status = 'Checking the SHA-256…';
  } else if (busy && p.phase === 'checking') {
    status = 'Preparing…';
  } else if (busy) {
    const pct = p.total ? Math.floor(p.downloaded / p.total * 100) : 0;
    status = `${fmtBytes(p.downloaded)} of ${fmtBytes(p.total)} (${pct}%)`;
    if (p.bytes_per_sec) status += ` · ${fmtBytes(p.bytes_per_sec)}/s`;
  } else if (f.verified) {
    status = `Downloaded and verified · ${fmtBytes(f.size)}`;
  } else if (partial) {
    status = `Partly downloaded: ${fmtBytes(f.partial)} of ${fmtBytes(f.size)}`;
  } else {
    status = `Not downloaded · ${fmtBytes(f.size)}`;
  }
  const failed = !busy && p !== null && typeof p.error === 'string' && p.error !== '';
  if (failed) status += ` · ${p.error}`;

  let bar = null;
  if (busy || (!f.verified && partial)) {
    const done = busy ? p.downloaded : f.partial;
    // Against the list's size, unrounded; the percentage in the text is against the transfer's total.
    const width = f.size ? done / f.size * 100 : 0;
    bar = el('div', { class: 'bar' }, el('div', { style: `width:${width}%` }));
  }

  const buttons = [];
  if (busy) {
    // The download's last event and the changed event redraw the row.
    buttons.push(el('button', { type: 'button', class: 'btn small',
                                onclick: () => { call('cancel_download', { id: f.id }).catch(ignore); } }, 'Pause'));
  } else {
    if (!f.verified) {
      buttons.push(el('button', { type: 'button', class: 'btn small primary', onclick: () => startDownload(f.id) },
                      partial ? 'Resume download' : 'Download'));
    }
    if (f.verified || partial) {
      buttons.push(el('button', { type: 'button', class: 'link quiet', onclick: () => {
        if (!confirm(`Delete ${f.file}? You would need to download it again.`)) return;
        call('delete_model', { id: f.id }).then(() => { refresh(); }, ignore);
      } }, 'Delete'));
    }
  }

  return el('div', { class: 'row' },
    rowHead(title, f.verified ? 'Ready' : busy ? 'Downloading' : 'Needed'),
    el('div', { class: 'row-text' }, String(f.name)),
    el('div', { class: failed ? 'row-text warn' : 'row-text' }, status),
    bar,
    buttons.length > 0 ? el('div', { class: 'actions' }, buttons) : null);
}

function wireHome() {
  $('btn-start').addEventListener('click', () => {
    call('start_model').then(() => { refresh(); }, ignore);
  });
  $('btn-stop').addEventListener('click', () => {
    call('stop_model').then(() => { refresh(); }, ignore);
  });
}

// End of the Overview tab.

function showTab(name) {
  tab = name;
  for (const button of $('tabs').querySelectorAll('button')) button.classList.toggle('on', button.dataset.tab === name);
  for (const panel of document.querySelectorAll('.tab')) panel.hidden = panel.id !== 'tab-' + name;
  if (name === 'bench') refreshBench();
}

function wire() {
  wireHome();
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
  wireBench();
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

// ---- Benchmark tab: runs of the benchmark suite and their progress ----

// The progress record is written by an outside script: every value is read through these, so that a
// value of the wrong type counts as absent and never breaks the drawing.
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const recordIn = (record, key) => (isRecord(record) && isRecord(record[key]) ? record[key] : null);
const numberIn = (record, key) => (isRecord(record) && Number.isFinite(record[key]) ? record[key] : null);
const textIn = (record, key) => (isRecord(record) && typeof record[key] === 'string' ? record[key] : null);
// A text that is present and not empty, else null.
const wordIn = (record, key) => textIn(record, key) || null;

const BENCH_TASKS = 200;
const BENCH_FILE_TEXT = 'Saved with the other TessBench v3 runs when the run ends.';
const BENCH_HW_TEXT = 'Recorded when the run starts.';
const BENCH_INTERRUPTED = 'The run ended before it finished (the app or computer may have restarted). ' +
                          'Results so far are in the run\'s .jsonl file.';
const BENCH_ENDED_WORDS = new Map([['done', 'Finished'], ['stopped', 'Stopped'], ['error', 'Failed']]);
// USB display adapters and virtual displays: not what llama.cpp runs on.
const NOT_A_GPU = /trigger|displaylink|virtual|remote|basic display|parsec|mirage|spacedesk|idd/i;

// A duration in milliseconds: "1 h 5 min", "12 min" or "40 s"; seconds are dropped once a minute is
// reached and minutes are never rounded up.
function dur(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h !== 0) return `${h} h ${m} min`;
  if (m !== 0) return `${m} min`;
  return `${s} s`;
}

// A time in milliseconds as seconds: one decimal below ten seconds.
function secs(ms) {
  if (ms === null || ms === undefined) return '–';
  return ms < 10_000 ? `${(ms / 1000).toFixed(1)} s` : `${Math.round(ms / 1000)} s`;
}

function benchStateWord(running, record, stopping) {
  const word = textIn(record, 'state');
  if (running) {
    if (record === null || word === 'starting') return 'Starting';
    return stopping ? 'Stopping after this task' : 'Running';
  }
  if (record === null) return 'Not started';
  return BENCH_ENDED_WORDS.get(word) ?? 'Interrupted';
}

function hardwareText(hardware) {
  if (!isRecord(hardware)) return BENCH_HW_TEXT;
  const parts = [];

  const cpu = wordIn(hardware, 'cpu');
  const cores = numberIn(hardware, 'cpuCores') || null;
  const threads = numberIn(hardware, 'cpuThreads');
  const counts = cores === null ? null : threads === null ? `${cores} cores` : `${cores} cores, ${threads} threads`;
  parts.push(cpu !== null && counts !== null ? `${cpu} (${counts})` : cpu ?? counts);

  const gpus = Array.isArray(hardware.gpus) ? hardware.gpus : [];
  parts.push(gpus.map((gpu) => wordIn(gpu, 'name')).filter((name) => name !== null && !NOT_A_GPU.test(name))
    .join(', '));

  const ram = numberIn(hardware, 'ramGB');
  if (ram) parts.push(`${ram} GB RAM`);

  const app = recordIn(hardware, 'app');
  const tag = wordIn(app, 'llamaCpp');
  const variant = wordIn(recordIn(app, 'runtime'), 'variant');
  if (tag !== null || variant !== null) {
    parts.push(['llama.cpp', tag, variant === null ? null : `on ${variantName(variant)}`].filter(Boolean).join(' '));
  }

  const power = wordIn(hardware, 'power');
  if (power === 'battery') {
    const percent = numberIn(hardware, 'batteryPercent');
    parts.push(percent === null ? 'on battery' : `on battery (${percent}%)`);
  } else if (power !== null) {
    parts.push('plugged in');
  }
  return parts.filter(Boolean).join(' · ');
}

// The local time of day `ms` from now, hours and minutes in the user's locale.
function clockIn(ms) {
  return new Date(Date.now() + ms).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
}

function benchTimes(running, record) {
  const started = wordIn(record, 'startedAt');
  const live = running && record !== null && started !== null;
  // An instant the page cannot read leaves the time it would give unknown (NaN), so nothing is shown.
  const elapsed = live ? Date.now() - Date.parse(started) : numberIn(record, 'elapsedMs');
  const elapsedText = Number.isFinite(elapsed) && elapsed !== 0 ? `${dur(elapsed)} so far` : '';

  let eta = '';
  const word = textIn(record, 'state');
  if (live && word === 'running') {
    const estimate = numberIn(record, 'etaMs');
    if (estimate === null) {
      eta = 'Time left: known after the first task';
    } else {
      // Counted down from the runner's last write.
      const age = Date.now() - Date.parse(textIn(record, 'updatedAt'));
      if (Number.isFinite(age)) {
        const left = Math.max(0, estimate - age);
        eta = `About ${dur(left)} left · done around ${clockIn(left)}`;
      }
    }
  } else if (word === 'done') {
    eta = `Took ${dur(numberIn(record, 'elapsedMs') ?? 0)}`;
  }
  return [elapsedText, eta];
}

function benchNow(running, record) {
  if (!running || record === null) return '–';
  const current = wordIn(record, 'current');
  let text;
  if (current !== null) text = `Task ${current}`;
  else if (textIn(record, 'state') === 'starting') text = wordIn(record, 'note') ?? 'Starting';
  else text = 'Between tasks';
  const last = recordIn(record, 'last');
  if (last !== null) {
    const score = numberIn(last, 'score');
    text += ` · last: ${wordIn(last, 'id') ?? '–'}, ${score === null ? '–' : Math.round(100 * score) + '%'} in ` +
            secs(numberIn(last, 'ms'));
    const error = wordIn(last, 'error');
    if (error !== null) text += ` (${error})`;
  }
  return text;
}

function benchError(running, record) {
  const word = textIn(record, 'state');
  if (word === 'error') return textIn(record, 'error') ?? '';
  if (!running && (word === 'running' || word === 'starting')) return BENCH_INTERRUPTED;
  return '';
}

function renderBench() {
  if (bench === null) return;
  const available = bench.available === true;
  const running = bench.running === true;
  const stopping = bench.stopping === true;
  $('tab-btn-bench').hidden = !available && !running;

  const record = isRecord(bench.progress) ? bench.progress : null;
  const ready = state !== null && isRecord(state.runtime) && state.runtime.state === 'ready';

  const start = $('bench-start');
  start.hidden = running;
  start.disabled = !(ready && available);
  start.title = ready ? '' : 'Start Vexil first (Overview)';
  const stop = $('bench-stop');
  stop.hidden = !running;
  stop.disabled = stopping;
  setText('bench-stop', stopping ? 'Stopping after this task…' : 'Stop after this task');
  $('bench-kill').hidden = !running;

  const total = numberIn(record, 'total') || BENCH_TASKS;
  const done = numberIn(record, 'done') ?? 0;
  setText('bench-state', benchStateWord(running, record, stopping));
  setText('bench-count', record === null ? '' : `${done} of ${total} tasks`);
  // Kept within the track: a width below zero would not be taken, leaving the last one standing.
  $('bench-bar').style.width = `${Math.min(100, Math.max(0, 100 * done / total))}%`;

  const [elapsed, eta] = benchTimes(running, record);
  setText('bench-elapsed', elapsed);
  setText('bench-eta', eta);

  const score = numberIn(record, 'score');
  setText('bench-score', score === null ? '–' : `${(100 * score).toFixed(1)}%`);
  const passed = numberIn(record, 'passed');
  setText('bench-passed', record !== null && done !== 0 && passed !== null ? `${passed} of ${done}` : '–');
  setText('bench-median', record === null ? '–' : secs(numberIn(record, 'medianModelMs')));

  setText('bench-now', benchNow(running, record));
  setText('bench-hw', hardwareText(recordIn(record, 'hardware')));
  setText('bench-file', wordIn(record, 'file') ?? BENCH_FILE_TEXT);
  setText('bench-log', typeof bench.log === 'string' ? bench.log : '');

  const error = benchError(running, record);
  setText('bench-error', error);
  $('bench-error').hidden = error === '';
}

function wireBench() {
  for (const [id, command] of [['bench-start', 'bench_start'], ['bench-stop', 'bench_stop'], ['bench-kill', 'bench_kill']]) {
    $(id).addEventListener('click', () => {
      call(command).then(() => { refreshBench(); }, ignore);
    });
  }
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
