// Answers of the program in the shapes it sends them. Every text that the program passes on from
// somewhere else (names, paths, messages, origins, the licence) is HOSTILE by default: markup in it must
// reach the page as text. A test that wants readable texts (screenshots) passes its own.

// Would add marked elements, and run script where the policy let it, if it were put in as markup.
export const HOSTILE = '<img src="x" data-pwned onerror="window.__pwned=1"><b data-pwned>&amp;</b> «ü»';

function merge(base, overrides) {
  for (const [key, value] of Object.entries(overrides)) {
    if (value !== null && typeof value === 'object' && !Array.isArray(value) &&
        base[key] !== null && typeof base[key] === 'object' && !Array.isArray(base[key])) {
      merge(base[key], value);
    } else {
      base[key] = value;
    }
  }
  return base;
}

function descriptor(text) {
  return {
    id: 'vexil-1.1', name: text, formal: text, version: '1.1', source: 'built-in',
    adapter_file: text, adapter_sha256: 'a'.repeat(64), grammar: 'strict plan schema',
  };
}

function fileEntry(id, text, size) {
  return {
    id, name: text, file: text, size, released: true, note: text, license: text, verified: false,
    partial: 0, progress: null,
  };
}

// A complete state snapshot: the licence accepted, the model server stopped, nothing downloaded.
export function snapshot(overrides = {}, text = HOSTILE) {
  return merge({
    version: '0.3.1',
    features: ['plan-model'],
    model: text,
    formal_model: text,
    active_model: descriptor(text),
    selected_model: 'vexil-1.1',
    models: [
      { id: 'vexil-1.1', name: text, formal: text, version: '1.1', newest: true, default: true, installed: true,
        source: 'built-in', size: 97_000_000, selected: true },
      { id: 'vexil-1.0', name: text, formal: text, version: '1.0', newest: false, default: false, installed: true,
        source: 'built-in', size: 97_000_000, selected: false },
    ],
    model_pending: false,
    license_accepted: true,
    settings: {
      model: 'vexil-1.1', manifest_url: '', adapter_path: '', runtime: 'auto', gpu_layers: '', threads: 0,
      ctx_size: 4096, json_grammar: true, show_requests: false, start_minimized: false, start_with_os: false,
    },
    vulkan_failed: false,
    files: [fileEntry('base', text, 2_019_377_696)],
    manifest_error: null,
    runtime: { state: 'stopped' },
    variants: ['cpu'],
    adapter_file: text,
    adapter_source: 'built-in',
    local_adapter_missing: false,
    bridge_port: 47133,
    pairing: null,
    paired: [{ id: '0123456789abcdef', origin: text, created_at: 1_700_000_000, last_used: null }],
    log: [{ at: 1_700_000_100, origin: text, path: text, status: 200, ms: 1234, request: text }],
    counts: { status: 1, pair_ok: 0, pair_failed: 0, plan_ok: 1, plan_failed: 0, denied: 0 },
    data_dir: text,
  }, overrides);
}

// What bench_status answers: no benchmark on this computer, none running.
export function benchStatus(overrides = {}, text = HOSTILE) {
  return merge({
    available: false, log: text, node: null, progress: null, running: false, script: null, stopping: false,
  }, overrides);
}

// A progress record as the runner writes it a quarter of the way through a run, its times counted back
// from `now` (milliseconds since 1970): started 40 minutes ago, last written 2 minutes ago.
export function benchProgress(now, overrides = {}, text = HOSTILE) {
  const ago = (ms) => new Date(now - ms).toISOString();
  return merge({
    state: 'running', total: 200, done: 50, passed: 42, score: 0.875, medianModelMs: 4200,
    startedAt: ago(40 * 60_000), updatedAt: ago(120_000), elapsedMs: 38 * 60_000, etaMs: 600_000,
    current: text, note: text,
    last: { id: text, score: 0.875, ms: 4200 },
    hardware: {
      cpu: text, cpuCores: 8, cpuThreads: 16, gpus: [{ name: text }], ramGB: 32, power: 'ac', batteryPercent: null,
      app: { llamaCpp: text, runtime: { state: 'ready', variant: 'vulkan', port: 40000, lora: true } },
    },
    file: text,
  }, overrides);
}
