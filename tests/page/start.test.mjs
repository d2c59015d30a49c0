// The page's start: the first-run licence screen, a start with the licence already accepted, the retried
// first calls, and ui_ready once the fonts and two frames are in.
import assert from 'node:assert/strict';
import { describe } from 'node:test';

import { pageTest } from './harness/browser.mjs';
import { HOSTILE, snapshot } from './harness/fixtures.mjs';

const firstRun = () => ({ state: snapshot({ license_accepted: false }), licence: HOSTILE });

describe('first run', () => {
  pageTest('shows only the licence screen, its text as text, and Accept only while the box is ticked',
           firstRun(), async (s) => {
    await s.boot();
    assert.equal(await s.visible('license'), true);
    assert.equal(await s.visible('main'), false);
    assert.equal(await s.page.textContent('#license-text'), HOSTILE);
    const accept = s.page.locator('#license-accept');
    assert.equal(await accept.isDisabled(), true, 'disabled at load');
    await s.page.check('#license-check');
    assert.equal(await accept.isDisabled(), false, 'enabled once ticked');
    await s.page.uncheck('#license-check');
    assert.equal(await accept.isDisabled(), true, 'disabled again once unticked');
    assert.equal(s.program.count('accept_license'), 0);
  });

  pageTest('accepting sends accept_license once and brings the main shell on the Overview', firstRun(),
           async (s) => {
    await s.boot();
    await s.page.check('#license-check');
    await s.page.click('#license-accept');
    await s.waitInPage(() => !document.getElementById('main').hidden, 'the main shell');
    await s.settle();
    assert.equal(s.program.count('accept_license'), 1);
    assert.equal(await s.visible('license'), false);
    assert.equal(await s.visible('tab-home'), true);
    assert.equal(await s.page.getAttribute('#tabs button.on', 'data-tab'), 'home');
    assert.equal(await s.page.textContent('#home-title'), HOSTILE, 'the model name as text');
  });

  pageTest('the licence screen stays while accept_license is under way', firstRun(), async (s) => {
    await s.boot();
    await s.page.check('#license-check');
    const accepting = s.program.hold('accept_license');
    await s.page.click('#license-accept');
    await accepting.called;
    s.program.state.license_accepted = true;
    await s.settle();
    assert.equal(await s.visible('license'), true);
    assert.equal(s.program.count('get_state'), 1, 'no refresh before the answer');
    accepting.answer(null);
    await s.waitInPage(() => !document.getElementById('main').hidden, 'the main shell');
    assert.equal(await s.visible('license'), false);
  });

  pageTest('a refused acceptance is shown in an alert with its exact text, and nothing else happens',
           firstRun(), async (s) => {
    const refusal = 'could not save config: Read-only file system (os error 30)';
    s.program.refuse('accept_license', refusal);
    await s.boot();
    await s.page.check('#license-check');
    const before = s.program.calls.length;
    await s.page.click('#license-accept');
    await s.settle();
    assert.deepEqual(s.dialogs, [{ type: 'alert', message: refusal }]);
    assert.deepEqual(s.program.names().slice(before), ['accept_license'], 'no refresh follows a refusal');
    assert.equal(await s.visible('license'), true);
    assert.equal(await s.visible('main'), false);
    assert.equal(await s.page.locator('#license-accept').isDisabled(), false);
  });
});

describe('a start with the licence accepted', () => {
  pageTest('never shows the licence screen', { licence: HOSTILE }, async (s) => {
    await s.boot();
    await s.advance(3000);
    const shown = await s.page.evaluate(() => [...window.__everShown]);
    assert.deepEqual(shown, ['main']);
    assert.equal(await s.visible('tab-home'), true);
  });
});

describe('the first calls', () => {
  pageTest('are repeated every half second until the program answers them, without an alert', { licence: 'L' },
           async (s) => {
    // The program refuses page commands until its start-up hook has registered its state.
    s.program.refuse('get_state', 'get_state: core is not available yet', 3);
    s.program.refuse('license_text', 'license_text: the shell is not ready yet', 1);
    await s.load();
    await s.settle();
    assert.deepEqual([s.program.count('get_state'), s.program.count('license_text')], [1, 1]);
    await s.advance(499);
    assert.deepEqual([s.program.count('get_state'), s.program.count('license_text')], [1, 1], 'not before 500 ms');
    await s.advance(1);
    assert.deepEqual([s.program.count('get_state'), s.program.count('license_text')], [2, 2]);
    assert.equal(await s.visible('app'), false, 'nothing is drawn before both have answered');
    await s.advance(500);
    await s.advance(500);
    assert.deepEqual([s.program.count('get_state'), s.program.count('license_text')], [4, 2],
                     'an answered call is not repeated');
    await s.until(() => s.program.count('ui_ready') > 0, 'ui_ready');
    assert.equal(await s.visible('main'), true);
    assert.equal(await s.page.textContent('#license-text'), 'L');
    assert.equal(s.program.count('license_text'), 2);
    assert.deepEqual(s.dialogs, []);
  });
});

describe('ui_ready', () => {
  // hold: a font file's answer waits until the test lets it go; fail: it is refused with 404.
  const cases = [
    { name: 'with every font in', font: 'load' },
    { name: 'while a font is still loading', font: 'hold' },
    { name: 'when a font fails to load', font: 'fail' },
    { name: 'while the window is hidden', font: 'load', hidden: true },
  ];
  for (const c of cases) {
    pageTest(`is sent once, after the start calls, the fonts and two frames: ${c.name}`,
             { licence: 'L', hidden: c.hidden ?? false }, async (s) => {
      const fontPath = '/fonts/newsreader-latin-400-normal.woff2';
      let release = () => {};
      if (c.font !== 'load') {
        const held = new Promise((resolve) => { release = resolve; });
        s.expectedFailures.add(fontPath);
        await s.page.route('**' + fontPath, async (route) => {
          if (c.font === 'hold') {
            await held;
            await route.continue();
          } else {
            await route.fulfill({ status: 404 });
          }
        });
      }
      await s.load(c.font === 'hold' ? 'domcontentloaded' : 'load');
      await s.waitInPage(() => !document.getElementById('app').hidden, 'the page to be drawn');
      if (c.font === 'hold') {
        await s.waitInPage(() => document.fonts.status === 'loading', 'the fonts to load');
        await s.advance(2000);
        assert.equal(s.program.count('ui_ready'), 0, 'not while a font is loading');
        release();
      }
      // Every face settled, loaded or failed.
      await s.waitInPage(() => document.fonts.status === 'loaded' &&
                               [...document.fonts].filter((f) => f.status === 'loading').length === 0,
                         'the fonts to settle');
      await s.settle();
      assert.equal(s.program.count('ui_ready'), 0, 'not before a frame');
      await s.advance(16);
      assert.equal(s.program.count('ui_ready'), 0, 'not after one frame');
      await s.until(() => s.program.count('ui_ready') > 0, 'ui_ready');
      await s.advance(5000);
      assert.equal(s.program.count('ui_ready'), 1);
      const names = s.program.names();
      assert.ok(names.indexOf('ui_ready') > names.lastIndexOf('license_text'));
      assert.ok(names.indexOf('ui_ready') > names.indexOf('get_state'));
    });
  }
});
