// Runs just before the page's own script in a test build of the program that serves the real page with
// this file added (the Overview test, overview_test.py). With the licence accepted and a model list on a
// local server, it uses the Overview as a user does: clicks Download on the base model's row, watches the
// row show the transfer's progress and then "Downloaded and verified · 3.0 MB", and waits for the runtime
// sentence to reach its ready form. It then covers the window with its verdict for the test to read from a
// screenshot: green when every check passed, red when one failed.
'use strict';
(() => {
  const GREEN = 'rgb(0, 192, 0)';
  const RED = 'rgb(224, 0, 0)';
  const DONE = 'Downloaded and verified · 3.0 MB';  // the test's model file has 3,000,000 bytes
  const byId = (id) => document.getElementById(id);
  const failures = [];
  const expect = (condition, what) => { if (!condition) failures.push(what); };

  function verdict(colour, lines) {
    const cover = document.createElement('div');
    cover.style.cssText = `position: fixed; inset: 0; z-index: 99; background: ${colour}; color: #fff;
                           font: 15px/1.5 monospace; padding: 24px; white-space: pre-wrap;`;
    cover.textContent = lines.join('\n');
    document.body.append(cover);
  }

  // Every status text the base model's row has shown, sampled as the page draws it.
  const seen = [];
  const baseRow = () => [...(byId('files')?.children ?? [])]
    .find((row) => row.querySelector('.row-title')?.textContent === 'Base model');
  function sample() {
    const status = baseRow()?.querySelectorAll('.row-text')[1]?.textContent;
    if (status !== undefined && seen.at(-1) !== status) seen.push(status);
    return status;
  }

  async function until(condition, ms, what) {
    for (const end = Date.now() + ms; Date.now() < end;) {
      if (condition()) return true;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    if (condition()) return true;
    throw new Error(`timed out waiting for ${what}; row texts seen: ${seen.join(' | ')}`);
  }

  async function run() {
    const alerts = [];
    window.alert = (text) => alerts.push(String(text));
    // The program loads the model list at start-up; the page shows it at a refresh.
    await until(() => !document.hidden && !byId('main').hidden && sample() === 'Not downloaded · 3.0 MB', 30000,
                'the base model\'s row from the model list');
    const download = [...baseRow().querySelectorAll('button')].find((b) => b.textContent === 'Download');
    expect(download !== undefined, 'no Download button on the base model\'s row');
    download.click();
    await until(() => sample() === DONE, 60000, 'the download to be verified');
    expect(seen.some((text) => /^[\d.]+ [kMG]?B of 3\.0 MB \(\d+%\)/.test(text)), 'no progress was shown');
    expect(byId('btn-start').disabled === false || byId('runtime-text').textContent.startsWith('Starting'),
           'Start stays disabled with the base model verified');
    await until(() => byId('runtime-text').textContent.startsWith('Running on CPU'), 60000,
                'the runtime sentence to reach its ready form');
    expect(byId('btn-start').textContent === 'Restart', 'the Start button does not read Restart when ready');
    expect(byId('stat-runtime').textContent === 'CPU', `Runs on shows ${byId('stat-runtime').textContent}`);
    expect(alerts.length === 0, `alerts: ${alerts.join(' | ')}`);
    verdict(failures.length > 0 ? RED : GREEN,
            [...(failures.length > 0 ? failures : ['passed']), `row texts: ${seen.join(' | ')}`,
             byId('runtime-text').textContent]);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', () => run().catch((error) => verdict(RED, [String(error)])));
  } else {
    run().catch((error) => verdict(RED, [String(error)]));
  }
})();
