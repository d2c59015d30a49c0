// The window shell's script interface, injected into the application's own page before its scripts run.
// window.__TESSARIN__ offers:
//   invoke(command, args) -> Promise: the command's JSON answer, or a rejection with its refusal text;
//   listen(event, handler) -> Promise of a function that removes the handler;
//   service(name, args) -> Promise: a shell service (file dialog, link opener), when the page may use it.
// Calls travel as {kind, name, args: JSON text or null}, answers as an envelope {ok, value} or
// {ok: false, error}, so a refusal reaches the page as the bare text (a native rejection would wrap it in
// an Error).
(() => {
  'use strict';
  if (window.__TESSARIN__ || !window.webkit || !window.webkit.messageHandlers.tessarin) return;
  const channel = window.webkit.messageHandlers.tessarin;
  const send = (message) =>
    channel.postMessage(JSON.stringify(message)).then((text) => {
      const envelope = JSON.parse(text);
      return envelope.ok ? envelope.value : Promise.reject(envelope.error);
    });
  const listeners = new Map();

  // The arguments travel as JSON text of their own, which the program reads as it reads every outside
  // JSON.
  const argsText = (args) => (args === undefined ? null : JSON.stringify(args));
  const shell = {
    invoke(command, args) {
      return send({ kind: 'command', name: String(command), args: argsText(args) });
    },
    service(name, args) {
      return send({ kind: 'service', name: String(name), args: argsText(args) });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => handler({ event: name, payload });
      listeners.get(name).add(entry);
      return Promise.resolve(() => listeners.get(name).delete(entry));
    },
  };
  Object.defineProperty(window, '__TESSARIN__', { value: Object.freeze(shell) });

  // Events: one request for events stays open with the program, which answers it as soon as any are
  // pending; the page then asks again. A batch lists [name, payload as JSON text, count], oldest first,
  // where a run of equal events comes as one entry. That entry runs the handlers once: an event says that
  // something changed, and the same news again adds nothing, so a flood of them costs the page no more
  // than one. A refused request ends the loop: the program then delivers nothing to this page.
  const deliver = (name, payloadText) => {
    const handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    let payload;
    try { payload = JSON.parse(payloadText); } catch (error) { console.error(error); return; }
    for (const handler of [...handlers]) {
      try { handler(payload); } catch (error) { console.error(error); }
    }
  };
  const receiveEvents = () => {
    send({ kind: 'events', name: 'next', args: null }).then((batch) => {
      try {
        for (const [name, payloadText] of batch) deliver(name, payloadText);
      } finally {
        receiveEvents();
      }
    }, (error) => console.error('events stopped:', error));
  };
  receiveEvents();

  // A hidden window draws no frames, so requestAnimationFrame would never call back and a page that
  // waits for its first frames before asking to be shown would stay hidden for ever. While hidden, a
  // timer stands in for the frame.
  const nativeRequest = window.requestAnimationFrame.bind(window);
  const nativeCancel = window.cancelAnimationFrame.bind(window);
  const timers = new Set();
  window.requestAnimationFrame = (callback) => {
    if (!document.hidden) return nativeRequest(callback);
    const id = setTimeout(() => { timers.delete(id); callback(performance.now()); }, 16);
    timers.add(id);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    if (timers.delete(id)) clearTimeout(id); else nativeCancel(id);
  };
})();
