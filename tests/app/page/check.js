// Checks what the window shell offers the page, the way the program's page uses it, then asks to be
// shown. The body turns green when every check passed and red when one failed.
'use strict';

const shell = window.__TESSARIN__;
const results = [];

async function check(name, body) {
  try {
    await body();
    results.push([name, 'ok']);
  } catch (error) {
    results.push([name, 'FAILED: ' + String(error)]);
  }
}

function expect(condition, what) {
  if (!condition) throw new Error(what);
}

async function refusal(promise) {
  try {
    await promise;
  } catch (text) {
    return text;
  }
  throw new Error('the call was not refused');
}

// The directive of the next content security policy violation, or null when none comes within a generous
// bound (the event is queued as a task of its own, later on a busy machine).
function nextViolation() {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 30000);
    document.addEventListener('securitypolicyviolation', (e) => {
      clearTimeout(timer);
      resolve(e.violatedDirective);
    }, { once: true });
  });
}

function nextFrame() {
  return new Promise((resolve) => requestAnimationFrame(resolve));
}

// The file dialog, twice: the smoke test chooses a file in the first and cancels the second. Each answer
// is reported through the link opener, whose stand-in browser the smoke test reads.
let dialogsDone = false;
async function chooseFiles() {
  const filters = [{ name: 'GGUF LoRA adapter', extensions: ['gguf'] }];
  for (const outcome of ['chosen', 'cancelled']) {
    const answer = await shell.service('dialog.open', { filters }).catch((text) => ({ refused: text }));
    // Before the last report: the smoke test's burst may follow it at once.
    dialogsDone = outcome === 'cancelled';
    await shell.service('opener.open_url', {
      url: 'https://tessarin.app/dialog/' + outcome + '?' + encodeURIComponent(JSON.stringify(answer)),
    });
  }
}

// After the dialog checks, each run of the handlers reports the refused requests that the program's state
// then counts, as a page that refreshes only on events would show them: the smoke test waits for a report
// after the first that counts its whole burst.
async function reportDenied() {
  const state = await shell.invoke('get_state');
  await shell.service('opener.open_url', { url: 'https://tessarin.app/events/denied?' + state.counts.denied });
}

async function run() {
  await check('a command answers JSON', async () => {
    const text = await shell.invoke('license_text');
    expect(typeof text === 'string', 'not a string');
    expect(new TextEncoder().encode(text).length === 7669, 'licence of ' + text.length + ' characters');
  });
  await check('a refusal is the bare text', async () => {
    const text = await refusal(shell.invoke('Ui_ready', {}));
    expect(text === 'command Ui_ready not found', 'got ' + JSON.stringify(text));
  });
  await check('a member name given twice in the arguments is refused, not read last-value-wins', async () => {
    // Only a hand-made message can hold one: the interface writes the arguments with JSON.stringify.
    const channel = window.webkit.messageHandlers.tessarin;
    const twice = '{"settings":{"threads":1,"threads":2}}';
    for (const [args, expected] of [
      [twice, 'save_settings: the arguments are not valid JSON: duplicate key "threads"'],
      [JSON.parse(twice), 'malformed call'],  // arguments that are not text of their own
    ]) {
      const answer = JSON.parse(await channel.postMessage(JSON.stringify({ kind: 'command', name: 'save_settings', args })));
      expect(answer.ok === false && answer.error === expected, 'got ' + JSON.stringify(answer));
    }
  });
  await check('a service that is not granted is refused', async () => {
    const text = await refusal(shell.service('dialog.save', {}));
    expect(text === 'dialog.save not allowed: the page has no permission for it', 'got ' + JSON.stringify(text));
  });
  await check('a granted service that the page does not use is not carried out', async () => {
    const text = await refusal(shell.service('window.title', {}));
    expect(text === 'window.title is not available to the page', 'got ' + JSON.stringify(text));
  });
  await check('the link opener refuses what is outside its scope', async () => {
    for (const [args, expected] of [
      [{ url: 'https://example.com/' }, 'not opening https://example.com/: the address is outside the link scope'],
      [{ url: 'http://tessarin.app/' }, 'not opening http://tessarin.app/: the address is outside the link scope'],
      [{ url: 'https://tessarin.app/', with: 'sh' }, 'not opening https://tessarin.app/ with sh: no program may be named'],
      [{ url: 'https://tessarin.app/ $(id)' }, 'not opening an address that holds a control character or white space'],
    ]) {
      const text = await refusal(shell.service('opener.open_url', args));
      expect(text === expected, 'got ' + JSON.stringify(text));
    }
  });
  await check('the link opener hands an address in its scope to the default browser', async () => {
    // The smoke test's stand-in browser records it.
    const answer = await shell.service('opener.open_url', { url: 'https://huggingface.co/a/b?c=$(id);d#e' });
    expect(answer === null, 'answered ' + JSON.stringify(answer));
  });
  await check('the network is closed to the page', async () => {
    const violation = nextViolation();
    await refusal(fetch('http://127.0.0.1:9/'));
    expect(await violation === 'connect-src', 'violation ' + await violation);
  });
  await check('inline scripts do not run', async () => {
    // An inline script that may run does so as it is added; the refusal's violation comes after.
    const violation = nextViolation();
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true;';
    document.body.append(script);
    expect(window.inlineRan === undefined, 'an inline script ran');
    expect((await violation)?.startsWith('script-src'), 'violation ' + await violation);
  });
  await check('no new windows', async () => {
    expect(window.open('https://example.com/') === null, 'a window opened');
  });
  await check('navigation away from the page is refused', async () => {
    // Were it allowed, this page would be gone and could never ask to be shown.
    location.href = 'file:///etc/hostname';
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(location.protocol === 'tessarin:', 'now at ' + location.href);
  });
  await check('animation frames come while the window is hidden', async () => {
    expect(document.hidden, 'the window is already shown');
    await nextFrame();
    await nextFrame();
  });

  const list = document.getElementById('results');
  for (const [name, outcome] of results) {
    const item = document.createElement('li');
    item.textContent = name + ': ' + outcome;
    list.append(item);
  }
  const passed = results.every(([, outcome]) => outcome === 'ok');
  document.body.className = passed ? 'passed' : 'failed';
  if (passed) {
    // The smoke test then makes the program send events one at a time (each refused bridge request is
    // recorded and announced as "request"), each once the page shows that it heard the one before: the
    // page's colour counts them, blue after the third, each with its empty object, and red on anything
    // else or on an event while the dialogs are open. A fourth starts the file dialog checks; once both
    // are reported, every event is the smoke test's burst.
    const shown = ['event-1', 'event-2', 'event-received'];
    let received = 0;
    await shell.listen('request', ({ event, payload }) => {
      const isEmptyObject = payload !== null && typeof payload === 'object' && !Array.isArray(payload) &&
                            Object.keys(payload).length === 0;
      received += 1;
      if (event !== 'request' || !isEmptyObject || (received > 4 && !dialogsDone)) {
        document.body.className = 'failed';
      } else if (received <= 3) {
        document.body.className = shown[received - 1];
      } else if (received === 4) {
        chooseFiles();  // once the smoke test has seen the three
      } else {
        reportDenied();
      }
    });
  }
  await shell.invoke('ui_ready');
}

run();
