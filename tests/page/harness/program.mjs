// A stand-in of the program for the page: it answers the page's calls as the program's shell does
// (through the script interface's envelope), keeps a log of them, sends events, and lets a test answer,
// refuse or hold any command. As strict as the program: an unknown command or service, or arguments of
// the wrong shape, is a fault that fails the test (and is refused as the program would refuse it).
import { benchStatus, snapshot } from './fixtures.mjs';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Argument checks; each answers a fault text or null.
function noArguments(args) {
  return args === null || (isObject(args) && Object.keys(args).length === 0) ? null
    : `takes no arguments, got ${JSON.stringify(args)}`;
}

function exactKeys(args, keys) {
  if (!isObject(args)) return `takes an object of arguments, got ${JSON.stringify(args)}`;
  const got = Object.keys(args);
  if (got.length !== keys.length || !keys.every((key, i) => got[i] === key)) {
    return `takes the keys ${keys.join(', ')} in this order, got ${got.join(', ') || 'none'}`;
  }
  return null;
}

function idArgument(args) {
  return exactKeys(args, ['id']) ?? (typeof args.id === 'string' ? null : `id must be a text, got ${JSON.stringify(args.id)}`);
}

const SETTINGS_TYPES = {
  model: 'string', manifest_url: 'string', adapter_path: 'string', runtime: 'string', gpu_layers: 'string',
  threads: 'number', ctx_size: 'number', json_grammar: 'boolean', show_requests: 'boolean',
  start_minimized: 'boolean', start_with_os: 'boolean',
};

// The record the page saves: every setting but the model, which a save never takes from the page.
export const PAGE_SETTINGS_KEYS = ['adapter_path', 'runtime', 'gpu_layers', 'threads', 'ctx_size', 'json_grammar',
                                   'show_requests', 'start_with_os', 'start_minimized', 'manifest_url'];

function settingsArgument(args) {
  const fault = exactKeys(args, ['settings']) ?? exactKeys(args.settings, PAGE_SETTINGS_KEYS);
  if (fault !== null) return fault;
  for (const key of PAGE_SETTINGS_KEYS) {
    const type = SETTINGS_TYPES[key];
    const value = args.settings[key];
    if (typeof value !== type || (type === 'number' && !(Number.isInteger(value) && value >= 0))) {
      return `settings.${key} must be a ${type === 'number' ? 'whole number' : type}, got ${JSON.stringify(value)}`;
    }
  }
  return ['auto', 'vulkan', 'cpu'].includes(args.settings.runtime) ? null
    : `settings.runtime must be auto, vulkan or cpu, got ${JSON.stringify(args.settings.runtime)}`;
}

// The nineteen commands with the arguments each takes from the page.
export const COMMANDS = {
  get_state: noArguments, license_text: noArguments, accept_license: noArguments, save_settings: settingsArgument,
  ui_ready: noArguments, start_download: idArgument, cancel_download: idArgument, delete_model: idArgument,
  switch_model: idArgument, start_model: noArguments, stop_model: noArguments, reload_manifest: noArguments,
  open_pairing: noArguments, close_pairing: noArguments, revoke_site: idArgument, bench_status: noArguments,
  bench_start: noArguments, bench_stop: noArguments, bench_kill: noArguments,
};

// What the page asks of the file dialog: one adapter file.
export const ADAPTER_DIALOG = {
  multiple: false, directory: false, filters: [{ name: 'GGUF LoRA adapter', extensions: ['gguf'] }],
};

// The shell services the page uses besides the commands.
export const SERVICES = {
  'dialog.open': (args) => (JSON.stringify(args) === JSON.stringify(ADAPTER_DIALOG) ? null
    : `takes ${JSON.stringify(ADAPTER_DIALOG)}, got ${JSON.stringify(args)}`),
  'opener.open_url': (args) => exactKeys(args, ['url']) ??
    (typeof args.url === 'string' ? null : `url must be a text, got ${JSON.stringify(args.url)}`),
};

class Refusal {
  constructor(text) { this.text = text; }
}

export class Program {
  constructor({ state = snapshot(), licence, bench = benchStatus() } = {}) {
    this.state = state;
    this.licence = licence;
    this.bench = bench;
    this.calls = [];          // {kind, name, args}, in the order they arrived
    this.faults = [];         // what the page did that the program would not take
    this.opened = [];         // addresses handed to the link opener
    this.overrides = new Map();  // name -> queue of one-off behaviours, else a standing one
    this.events = [];         // {entry: [name, payload text, count], handled}, not yet sent to the page
    this.eventsSent = [];     // the handled() of the last batch sent: the page has run them when it asks again
    this.eventsAsked = null;  // answers the page's open request for events, while one waits
    this.waiters = [];
    this.pending = 0;         // calls taken and not yet answered
  }

  // The next `times` calls of `command` (every call when times is Infinity) answer `value`, or what the
  // function `value` returns for the call's arguments.
  answer(command, value, times = Infinity) {
    this.#override(command, { value }, times);
  }

  // The next `times` calls of `command` are refused with `text`.
  refuse(command, text, times = Infinity) {
    this.#override(command, { refusal: text }, times);
  }

  // The next call of `command` waits until the test settles it: returns {called, answer(value),
  // refuse(text)}; `called` resolves with the call's arguments.
  hold(command) {
    let release;
    let arrived;
    const settled = new Promise((resolve) => { release = resolve; });
    const called = new Promise((resolve) => { arrived = resolve; });
    this.#override(command, { held: settled, arrived }, 1);
    return {
      called,
      answer: (value) => release({ value }),
      refuse: (text) => release({ refusal: text }),
    };
  }

  count(name) {
    return this.calls.filter((call) => call.name === name).length;
  }

  names() {
    return this.calls.map((call) => call.name);
  }

  // Resolves once `name` has been called `count` times in all.
  waitFor(name, count = 1) {
    if (this.count(name) >= count) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push({ name, count, resolve }));
  }

  // Sends an event to the page as the program's event sink does; resolves once the page's handlers have
  // run it. A `count` above 1 sends a run of equal events merged into one entry, as the window does while
  // the page has not asked for events yet.
  emit(name, payload = {}, count = 1) {
    const handled = new Promise((resolve) => {
      this.events.push({ entry: [name, JSON.stringify(payload), count], handled: resolve });
    });
    if (this.eventsAsked !== null) {
      const answer = this.eventsAsked;
      this.eventsAsked = null;
      answer(true);
    }
    return handled;
  }

  // The page's standing request for events: answered with every pending event as soon as there is one.
  // The page asks again only after its handlers ran the previous batch.
  async #nextEvents({ name, args }) {
    if (name !== 'next' || args !== null) return this.#fault(`unknown events ${name}`);
    for (const handled of this.eventsSent.splice(0)) handled();
    if (this.events.length === 0) {
      // A request still open belongs to a document the page has left (a load replaces the first blank one).
      this.eventsAsked?.(false);
      const current = await new Promise((resolve) => { this.eventsAsked = resolve; });
      if (!current) return envelope(true, []);
    }
    const batch = this.events.splice(0);
    this.eventsSent = batch.map((event) => event.handled);
    return envelope(true, batch.map((event) => event.entry));
  }

  // Takes one call of the page's script interface (its JSON text) and answers the envelope text.
  async handle(text) {
    if (isEventsRequest(text)) return this.#take(text);  // always open: not a call anybody waits for
    this.pending += 1;
    try {
      return await this.#take(text);
    } finally {
      this.pending -= 1;
    }
  }

  async #take(text) {
    let call;
    try {
      call = JSON.parse(text);
    } catch {
      return this.#fault(`a call that is not JSON: ${text}`);
    }
    const { kind, name } = call;
    if (kind === 'events') return this.#nextEvents(call);
    // The arguments come as JSON text of their own, or null.
    if (call.args !== null && typeof call.args !== 'string') {
      return this.#fault(`${name}: arguments that are not JSON text: ${JSON.stringify(call.args)}`);
    }
    const args = call.args === null ? null : JSON.parse(call.args);
    this.calls.push({ kind, name, args });
    for (const waiter of this.waiters.filter((w) => this.count(w.name) >= w.count)) {
      this.waiters.splice(this.waiters.indexOf(waiter), 1);
      waiter.resolve();
    }
    const table = kind === 'command' ? COMMANDS : kind === 'service' ? SERVICES : {};
    if (!Object.hasOwn(table, name)) return this.#fault(`command ${name} not found`, `unknown ${kind} ${name}`);
    const fault = table[name](args);
    if (fault !== null) return this.#fault(`${name}: ${fault}`);
    try {
      return envelope(true, await this.#run(kind, name, args));
    } catch (error) {
      if (error instanceof Refusal) return envelope(false, error.text);
      throw error;
    }
  }

  #override(command, behaviour, times) {
    if (!Object.hasOwn(COMMANDS, command) && !Object.hasOwn(SERVICES, command)) {
      throw new Error(`the program has no ${command}`);
    }
    // One-off behaviours run in the order given, before a standing one; a new standing one replaces the old.
    const queue = this.overrides.get(command) ?? [];
    const oneOffs = queue.filter((b) => b.times !== Infinity);
    const standing = queue.filter((b) => b.times === Infinity);
    const entry = { ...behaviour, times };
    this.overrides.set(command, times === Infinity ? [...oneOffs, entry] : [...oneOffs, entry, ...standing]);
  }

  #fault(refusal, fault = refusal) {
    this.faults.push(fault);
    return envelope(false, refusal);
  }

  async #run(kind, name, args) {
    const queue = this.overrides.get(name) ?? [];
    if (queue.length > 0) {
      const behaviour = queue[0];
      if (behaviour.times !== Infinity && --behaviour.times === 0) queue.shift();
      let outcome = behaviour;
      if (behaviour.held) {
        behaviour.arrived(args);
        outcome = await behaviour.held;
      }
      if (outcome.refusal !== undefined) throw new Refusal(outcome.refusal);
      return typeof outcome.value === 'function' ? outcome.value(args) : outcome.value;
    }
    return kind === 'service' ? this.#service(name, args) : this.#command(name, args);
  }

  // What the program does by default, as far as the page can tell.
  async #command(name, args) {
    const copy = () => structuredClone(this.state);
    switch (name) {
      case 'get_state': return copy();
      case 'license_text': return this.licence;
      case 'bench_status': return structuredClone(this.bench);
      case 'accept_license':
        this.state.license_accepted = true;
        await this.emit('changed');
        return null;
      case 'save_settings':
        this.state.settings = storedSettings(args.settings, this.state.settings.model);
        await this.emit('changed');
        return copy();
      case 'switch_model':
        if (!this.state.models.some((model) => model.id === args.id)) throw new Refusal(`unknown model ${args.id}`);
        this.state.selected_model = args.id;
        this.state.settings.model = args.id;
        await this.emit('changed');
        return copy();
      case 'open_pairing':
        this.state.pairing = { code: '042042', seconds_left: 120, open_seconds_left: 600 };
        await this.emit('changed');
        return null;
      case 'close_pairing':
        this.state.pairing = null;
        await this.emit('changed');
        return null;
      case 'revoke_site':
        this.state.paired = this.state.paired.filter((site) => site.id !== args.id);
        await this.emit('changed');
        return null;
      case 'bench_start':
        return this.#benchStart();
      case 'bench_stop':
        // The stop file: the runner finishes its task first.
        if (this.bench.running) this.bench.stopping = true;
        return null;
      case 'bench_kill':
        // The runner ends at once; its watcher then sets the runner idle and says so, after the answer.
        if (this.bench.running) {
          this.bench.running = false;
          this.bench.stopping = false;
          this.emit('changed');
        }
        return null;
      default:
        return null;
    }
  }

  // The program's checks, in its order and with its refusal texts; a start removes the last record.
  async #benchStart() {
    if (this.bench.running) throw new Refusal('a benchmark is already running');
    if (!this.bench.available) {
      throw new Refusal('the benchmark needs the Tessarin repository and Node.js on this computer');
    }
    if (this.state.runtime.state !== 'ready') {
      throw new Refusal('start Vexil first (Overview \u2192 Start), then run the benchmark');
    }
    if (this.state.bridge_port === null) throw new Refusal('the website bridge is not running');
    Object.assign(this.bench, { running: true, stopping: false, progress: null });
    await this.emit('changed');
    return null;
  }

  #service(name, args) {
    if (name === 'opener.open_url') this.opened.push(args.url);
    return null;
  }
}

// What the program stores of a saved record (its order, and the limits it puts on the values).
function storedSettings(given, model) {
  const stored = {};
  for (const key of Object.keys(SETTINGS_TYPES)) stored[key] = key === 'model' ? model : given[key];
  stored.manifest_url = stored.manifest_url.trim();
  stored.adapter_path = stored.adapter_path.trim();
  const layers = stored.gpu_layers.trim().toLowerCase();
  stored.gpu_layers = ['', 'auto', 'all'].includes(layers) || /^[0-9]{1,4}$/.test(layers) ? layers : '';
  stored.threads = Math.min(stored.threads, 256);
  stored.ctx_size = Math.min(Math.max(stored.ctx_size, 1024), 32768);
  return stored;
}

function isEventsRequest(text) {
  try {
    return JSON.parse(text).kind === 'events';
  } catch {
    return false;
  }
}

// The reply the shell hands back to its script interface.
function envelope(ok, valueOrText) {
  return JSON.stringify(ok ? { ok: true, value: valueOrText ?? null } : { ok: false, error: valueOrText });
}
