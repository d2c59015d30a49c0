// The page in Debian's chromium, driven by playwright-core: one browser per test file, a fresh context
// per test with the program's stand-in behind the shell's own script interface, a controlled clock and
// visibility, and the guards that every test ends with.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { ARTEFACTS, CHROMIUM, NODE_MODULES, SHELL_INTERFACE } from './paths.mjs';
import { Program } from './program.mjs';
import { startPageServer } from './server.mjs';

const { chromium } = createRequire(join(NODE_MODULES, '..', 'package.json'))('playwright-core');

// A fixed moment for the page's clock.
export const NOW = new Date('2026-03-14T12:00:00Z');
// Real time the tests wait for the page's calls to reach the program; never a duration of the page.
const PATIENCE_MS = 10_000;
const CLOCK_STEP_MS = 1000;

let browser;
let server;
const shellInterface = readFileSync(SHELL_INTERFACE, 'utf8');

// Sets up the browser and the page's server for the test file that imports this module.
before(async () => {
  server = await startPageServer();
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Runs before the shell's script interface in every document: the test's control over visibility, the
// recorders the guards read, and the web view's script-message channel, carried to the stand-in.
function harnessInit({ hidden }) {
  let isHidden = hidden;
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => isHidden });
  Object.defineProperty(Document.prototype, 'visibilityState', {
    configurable: true, get: () => (isHidden ? 'hidden' : 'visible'),
  });
  window.__harnessSetHidden = (value) => {
    isHidden = value;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  window.__cspViolations = [];
  window.addEventListener('securitypolicyviolation', (event) => {
    window.__cspViolations.push(`${event.violatedDirective} blocked ${event.blockedURI}`);
  }, true);
  // Which of the licence screen and the main shell were ever on screen.
  window.__everShown = new Set();
  new MutationObserver(() => {
    for (const id of ['license', 'main']) {
      const node = document.getElementById(id);
      if (node !== null && !node.hidden && !document.getElementById('app').hidden) window.__everShown.add(id);
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
  // Calls sent and not yet answered, so that a test can wait until the program has every call.
  window.__inFlight = 0;
  window.webkit = {
    messageHandlers: {
      tessarin: {
        postMessage: (text) => {
          // The standing request for events is always open: it is no call that a test waits for.
          if (JSON.parse(text).kind === 'events') return window.__harnessCall(text);
          window.__inFlight += 1;
          return window.__harnessCall(text).finally(() => { window.__inFlight -= 1; });
        },
      },
    },
  };
}

class Session {
  constructor(context, page, program) {
    this.context = context;
    this.page = page;
    this.program = program;
    this.dialogs = [];        // {type, message} of every alert and confirm, in order
    this.confirmAnswers = []; // answers for the next confirms (true accepts); accepted when empty
    this.pageErrors = [];
    this.consoleErrors = [];  // the texts of the page's console.error messages, in order
    this.foreignRequests = [];
    this.failedResponses = [];
    this.expectedFailures = new Set();  // paths a test fails on purpose
  }

  url(path) {
    return server.url(path);
  }

  // Loads the page and lets it start: returns once it has asked to be shown.
  async boot() {
    await this.load();
    await this.until(() => this.program.count('ui_ready') > 0, 'ui_ready');
    await this.settle();
  }

  // `waitUntil` as for page.goto; a font held back delays the load event if the page draws before it.
  async load(waitUntil = 'load') {
    await this.page.goto(server.url('/index.html'), { waitUntil });
  }

  // Moves the page's clock on by `ms`, firing its timers and animation frames on the way, a second at a
  // time: the calls made in each second are answered before the next begins, as the program answers
  // them within moments (the page merges a fetch asked for while the same one is under way).
  async advance(ms) {
    for (let left = ms; left > 0; left -= CLOCK_STEP_MS) {
      await this.page.clock.runFor(Math.min(left, CLOCK_STEP_MS));
      await this.settle();
    }
  }

  // Returns once every call the page has made has reached the program and been answered (held ones
  // aside), and what the page does with the answers has run.
  async settle() {
    const deadline = Date.now() + PATIENCE_MS;
    while ((await this.page.evaluate(() => window.__inFlight)) !== this.program.pending) {
      if (Date.now() > deadline) throw new Error('timed out waiting for the page\'s calls to be answered');
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
  }

  // Moves the clock on in small steps until `predicate` holds (real time bounded).
  async until(predicate, what) {
    const deadline = Date.now() + PATIENCE_MS;
    while (!predicate()) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await this.page.clock.runFor(20);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  // Waits until `body` run in the page answers a true value (real time bounded; the page's clock stays
  // where it is, so Playwright's own waits, which poll on animation frames, would not do).
  async waitInPage(body, what, arg) {
    const deadline = Date.now() + PATIENCE_MS;
    while (!(await this.page.evaluate(body, arg))) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  setHidden(hidden) {
    return this.page.evaluate((value) => window.__harnessSetHidden(value), hidden);
  }

  // Is the element with this id on screen (not hidden by itself or by an ancestor)?
  visible(id) {
    return this.page.locator('#' + id).isVisible();
  }

  async screenshot(name) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const path = join(ARTEFACTS, `page-${name}.png`);
    await this.page.screenshot({ path, fullPage: true });
    return path;
  }

  // The guards every test ends with.
  async checkGuards() {
    const found = await this.page.evaluate(() => ({
      violations: window.__cspViolations,
      injected: document.querySelectorAll('[data-pwned]').length,
      pwned: window.__pwned,
    }));
    assert.deepEqual(this.pageErrors, [], 'errors in the page');
    assert.deepEqual(found.violations, [], 'content security policy violations');
    assert.deepEqual(this.foreignRequests, [], 'requests outside the page\'s origin');
    assert.deepEqual(this.failedResponses, [], 'requests that failed');
    assert.equal(found.injected, 0, 'elements made from a program-supplied text');
    assert.equal(found.pwned, undefined, 'script run from a program-supplied text');
    assert.deepEqual(this.program.faults, [], 'calls the program would not take');
  }
}

// Opens the page in a fresh context. Options: program (the stand-in's data: state, licence, bench),
// hidden (the window starts in the tray), colorScheme, width.
export async function open({ hidden = false, colorScheme = 'light', width = 920, height = 700, ...data } = {}) {
  const program = new Program(data);
  const context = await browser.newContext({
    viewport: { width, height }, locale: 'en-GB', timezoneId: 'UTC', colorScheme,
  });
  // First the clock, so that the shell's interface wraps the controlled animation frames.
  // Time stands still unless a test moves it.
  await context.clock.install({ time: NOW });
  await context.clock.pauseAt(NOW);
  await context.exposeBinding('__harnessCall', (_source, text) => program.handle(text));
  await context.addInitScript(harnessInit, { hidden });
  await context.addInitScript({ content: shellInterface });
  const page = await context.newPage();
  const session = new Session(context, page, program);
  page.on('pageerror', (error) => session.pageErrors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') session.consoleErrors.push(message.text());
  });
  page.on('request', (request) => {
    if (!request.url().startsWith(server.origin + '/')) session.foreignRequests.push(request.url());
  });
  page.on('response', (response) => {
    const path = new URL(response.url()).pathname;
    if (response.status() >= 400 && !session.expectedFailures.has(path)) {
      session.failedResponses.push(`${response.status()} ${response.url()}`);
    }
  });
  page.on('dialog', async (dialog) => {
    session.dialogs.push({ type: dialog.type(), message: dialog.message() });
    const accept = dialog.type() !== 'confirm' || (session.confirmAnswers.shift() ?? true);
    await (accept ? dialog.accept() : dialog.dismiss());
  });
  return session;
}

// A test with a page of its own; the guards run after the body.
export function pageTest(name, options, body) {
  test(name, async () => {
    const session = await open(options);
    try {
      await body(session);
      await session.checkGuards();
    } finally {
      await session.context.close();
    }
  });
}

// Runs `body` in the page and answers its result.
export function inPage(session, body, arg) {
  return session.page.evaluate(body, arg);
}
