// Runs just before the page's own script in a test build of the program that serves the real page with
// this file added (the smoke test's page check). Counts the commands the page sends, checks what only the
// real web view can show, then covers the window with its verdict for the smoke test to read from a
// screenshot: green when every check passed, red when one failed. Last it opens a marker link, so that the
// test knows that every link before it has been handed to the browser. With the licence already accepted
// (a start in the tray) it checks nothing and opens its marker once the program has answered ui_ready.
'use strict';
(() => {
  const GREEN = 'rgb(0, 192, 0)';
  const RED = 'rgb(224, 0, 0)';
  const FACES = ['400 14px Inter', '500 14px Inter', '600 14px Inter', '400 20px Newsreader',
                 '400 12px "JetBrains Mono"'];
  const byId = (id) => document.getElementById(id);
  const shown = (id) => !byId('app').hidden && !byId(id).hidden;
  const failures = [];
  // Every command the page sends passes the shell's channel: count them on their way.
  const sent = new Map();
  let uiReadyAnswered = false;
  const channel = window.webkit.messageHandlers.tessarin;
  const post = channel.postMessage;
  channel.postMessage = function (text) {
    const call = JSON.parse(text);
    if (call.kind === 'command') sent.set(call.name, (sent.get(call.name) ?? 0) + 1);
    const answer = post.call(this, text);
    if (call.kind === 'command' && call.name === 'ui_ready') answer.then(() => { uiReadyAnswered = true; });
    return answer;
  };
  const marker = (name) =>
    window.__TESSARIN__.service('opener.open_url', { url: `https://tessarin.app/page-check/${name}` });
  const expect = (condition, what) => { if (!condition) failures.push(what); };

  function verdict(colour, lines) {
    const cover = document.createElement('div');
    cover.id = 'page-check';
    cover.style.cssText = `position: fixed; inset: 0; z-index: 99; background: ${colour}; color: #fff;
                           font: 15px/1.5 monospace; padding: 24px; white-space: pre-wrap;`;
    cover.textContent = lines.join('\n');
    document.body.append(cover);
  }

  async function until(condition, ms) {
    for (const end = Date.now() + ms; Date.now() < end;) {
      if (condition()) return true;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return condition();
  }

  async function run() {
    await until(() => shown('license') || shown('main'), 20000);
    if (shown('main')) {
      // Whatever the program did with ui_ready, it did before answering it.
      await until(() => uiReadyAnswered, 60000);
      await marker('ui-ready-answered');
      return;
    }
    // The page asks to be shown once its fonts and a frame are in.
    expect(await until(() => !document.hidden, 20000), 'the window was not shown by ui_ready');
    expect(shown('license') && !shown('main'), 'the licence screen alone is shown on a first run');
    const licence = byId('license-text').textContent;
    expect(new TextEncoder().encode(licence).length === 7669, `a licence of ${licence.length} characters`);
    for (const face of FACES) {
      const family = face.split(' ').slice(2).join(' ').replaceAll('"', '');
      const weight = face.split(' ')[0];
      const loaded = [...document.fonts].some((f) => f.family.replaceAll('"', '') === family &&
                                                     f.weight.split(' ')[0] === weight && f.status === 'loaded');
      expect(loaded && document.fonts.check(face), `${face} is not loaded`);
    }

    // Once, also after a while: a hidden window's stand-in frames must not add a second one.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    expect(sent.get('ui_ready') === 1, `ui_ready sent ${sent.get('ui_ready') ?? 0} times`);

    // An outside link goes to the link opener (the smoke test's stand-in browser records it) and the
    // page stays.
    const link = byId('license').querySelector('a[data-ext]');
    const here = location.href;
    link.click();
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(location.href === here, `the outside link navigated the page to ${location.href}`);
    expect(link.href === 'https://www.llama.com/llama3_2/use-policy', `the licence screen links ${link.href}`);

    const alerts = [];
    window.alert = (text) => alerts.push(String(text));
    byId('license-check').click();
    byId('license-accept').click();
    await until(() => shown('main') || alerts.length > 0, 10000);
    expect(alerts.length === 0, `alerts: ${alerts.join(' | ')}`);
    expect(shown('main') && !shown('license') && !byId('tab-home').hidden,
           'accepting the licence brings the main shell on the Overview');
    expect(sent.get('ui_ready') === 1, `ui_ready sent ${sent.get('ui_ready') ?? 0} times in all`);
    verdict(failures.length > 0 ? RED : GREEN, failures.length > 0 ? failures : ['passed']);
    await marker('done');
  }

  run().catch((error) => verdict(RED, [String(error)]));
})();
