// Runs just before the page's own script in a test build of the program that serves the real page with
// this file added (the benchmark test, bench_test.py). With the model server ready and the fake runner in
// place, it runs the benchmark as a user does: opens the Benchmark tab, clicks Start, waits for the tab to
// show the runner's progress, and checks that the Overview's model switch is locked meanwhile. Then it
// marks the window's bottom-right corner blue: the test takes its screenshot of the running tab and asks
// for a plan as a website. Once that request shows as refused in the activity log, the check clicks "Stop
// now", waits for the run to end and the switch to be free again, and covers the window with its verdict:
// green when every check passed, red when one failed.
'use strict';
(() => {
  const GREEN = 'rgb(0, 192, 0)';
  const RED = 'rgb(224, 0, 0)';
  const BLUE = 'rgb(0, 0, 224)';
  const ORIGIN = 'https://tessarin.app';
  const LOCKED = 'Stop the benchmark first';
  const BUSY_NOTE = ' · A benchmark is running: switch when it ends.';
  const SWITCH_REFUSED = 'A benchmark is running. Stop it before switching models.';
  const byId = (id) => document.getElementById(id);
  const text = (id) => byId(id).textContent;
  const shell = window.__TESSARIN__;
  const failures = [];
  const expect = (condition, what) => { if (!condition) failures.push(what); };

  function cover(colour, lines) {
    byId('page-check')?.remove();
    const node = document.createElement('div');
    node.id = 'page-check';
    node.style.cssText = `position: fixed; inset: 0; z-index: 99; background: ${colour}; color: #fff;
                          font: 15px/1.5 monospace; padding: 24px; white-space: pre-wrap;`;
    node.textContent = lines.join('\n');
    document.body.append(node);
  }

  function mark(colour) {
    const node = document.createElement('div');
    node.id = 'page-check';
    node.style.cssText = `position: fixed; right: 0; bottom: 0; width: 24px; height: 24px; z-index: 99;
                          background: ${colour};`;
    document.body.append(node);
  }

  // What the tab shows, for a failure's message.
  const benchTexts = () => ['bench-state', 'bench-count', 'bench-now', 'bench-eta', 'bench-hw', 'bench-error']
    .map((id) => `${id}: ${text(id)}`).join(' | ');

  async function until(condition, ms, what) {
    for (const end = Date.now() + ms; Date.now() < end;) {
      if (await condition()) return;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    if (await condition()) return;
    throw new Error(`timed out waiting for ${what}; the Benchmark tab shows ${benchTexts()}`);
  }

  const tabButton = (name) => document.querySelector(`#tabs button[data-tab="${name}"]`);
  // The model switch's segment that is not selected: the one a switch would go to.
  const otherSegment = () => [...byId('model-switch').children].find((b) => b.getAttribute('aria-checked') === 'false');

  async function run() {
    const alerts = [];
    window.alert = (message) => alerts.push(String(message));
    await until(() => !byId('app').hidden && !byId('main').hidden, 30000, 'the main view');
    await until(() => text('runtime-text').startsWith('Running on CPU'), 60000, 'the model server to be ready');
    await until(() => !tabButton('bench').hidden, 20000, 'the Benchmark tab button');
    expect(otherSegment()?.disabled === false, 'the model switch is locked before the run');

    tabButton('bench').click();
    await until(() => !byId('bench-start').disabled, 20000, 'Start benchmark to be enabled');
    byId('bench-start').click();
    // The runner's first record arrives with the tab's poll.
    await until(() => text('bench-state') === 'Running', 20000, 'the tab to say Running');
    expect(text('bench-count') === '0 of 3 tasks', `the count reads "${text('bench-count')}"`);
    expect(text('bench-now') === 'Between tasks', `Now reads "${text('bench-now')}"`);
    expect(text('bench-eta') === 'Time left: known after the first task', `the ETA reads "${text('bench-eta')}"`);
    expect(text('bench-hw').startsWith('Fake CPU (4 cores, 8 threads) · 16 GB RAM'),
           `the hardware line reads "${text('bench-hw')}"`);
    expect(byId('bench-start').hidden && !byId('bench-stop').hidden && !byId('bench-kill').hidden,
           'Start shows, or the stop buttons do not, while running');
    expect(byId('bench-error').hidden, `an error shows: "${text('bench-error')}"`);

    // The Overview draws from its own refresh, within a second.
    tabButton('home').click();
    await until(() => otherSegment()?.disabled === true, 20000, 'the model switch to be locked');
    expect(otherSegment().title === LOCKED, `the locked switch says "${otherSegment().title}"`);
    expect(text('model-detail').endsWith(BUSY_NOTE), `the model line reads "${text('model-detail')}"`);
    const { models } = await shell.invoke('get_state');
    const other = models.find((m) => !m.selected);
    const refusal = await shell.invoke('switch_model', { id: other.id }).then(() => 'switched', (error) => error);
    expect(refusal === SWITCH_REFUSED, `switch_model during the run: ${refusal}`);

    tabButton('bench').click();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    mark(BLUE);
    const refused = (entry) => entry.origin === ORIGIN && entry.path === '/v1/plan' && entry.status === 503;
    await until(async () => (await shell.invoke('get_state')).log.some(refused), 60000,
                'the website\'s plan request to be refused');
    byId('page-check').remove();

    byId('bench-kill').click();
    await until(() => !byId('bench-start').hidden, 20000, 'the run to end');
    // The runner's last record still says running: the run shows as cut short.
    expect(text('bench-state') === 'Interrupted', `the state after Stop now reads "${text('bench-state')}"`);
    expect(byId('bench-stop').hidden && byId('bench-kill').hidden, 'the stop buttons still show after the run');
    expect(!byId('bench-error').hidden, 'no line tells that the run was cut short');

    tabButton('home').click();
    await until(() => otherSegment()?.disabled === false, 20000, 'the model switch to be free again');
    expect(otherSegment().title !== LOCKED, 'the switch still says to stop the benchmark');
    expect(!text('model-detail').endsWith(BUSY_NOTE), `the model line reads "${text('model-detail')}"`);
    expect(alerts.length === 0, `alerts: ${alerts.join(' | ')}`);
    cover(failures.length > 0 ? RED : GREEN, [...(failures.length > 0 ? failures : ['passed']), benchTexts()]);
  }

  window.addEventListener('DOMContentLoaded', () => {
    run().catch((error) => cover(RED, [String(error), ...failures]));
  });
})();
