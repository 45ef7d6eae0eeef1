// The page's one way to the client: window.tamsel.call(name, ...args) returns a promise settled with
// the operation's JSON result or rejected with its error text; window.tamsel.on(event, handler)
// subscribes to a named event and returns the function that unsubscribes. Injected by the shell into
// the app's own page before any of the page's scripts run; the web channel script is placed in front
// of this one inside the same function scope, so QWebChannel never becomes a page global.
if (location.protocol === 'app:' && location.host === 'tamsel' && !window.tamsel) {
  const pending = new Map();
  const handlers = new Map();
  const waiting = [];
  const announced = new Set();
  // Call ids are unique across reloads: a result still on its way for the previous document must
  // not settle a call of this one.
  const documentToken = crypto.randomUUID();
  let nextCall = 1;
  let remote = null;

  const whenConnected = (fn) => (remote ? fn() : waiting.push(fn));

  const deliver = (name, payloadText) => {
    const list = handlers.get(name);
    if (!list || list.size === 0) return;
    let payload = null;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      console.error('tamsel: malformed payload for event', name, e);
      return;
    }
    for (const handler of [...list]) {
      try {
        handler(payload);
      } catch (e) {
        console.error('tamsel: handler for', name, 'failed', e);
      }
    }
  };

  const connect = () => {
    // The transport appears once the engine has set up the channel for this document.
    if (!(window.qt && window.qt.webChannelTransport)) {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(window.qt.webChannelTransport, (channel) => {
      remote = channel.objects.tamselBridge;
      remote.settled.connect((id, ok, payload) => {
        const entry = pending.get(id);
        if (!entry) return;
        pending.delete(id);
        if (!ok) {
          entry.reject(payload);
          return;
        }
        try {
          entry.resolve(JSON.parse(payload));
        } catch (e) {
          entry.reject('客户端返回的结果无法解析');
        }
      });
      remote.eventRaised.connect(deliver);
      for (const fn of waiting.splice(0)) fn();
    });
  };

  const api = Object.freeze({
    call(name, ...args) {
      return new Promise((resolve, reject) => {
        if (typeof name !== 'string' || name === '') {
          reject('操作名必须是非空文本');
          return;
        }
        let argsText;
        try {
          argsText = JSON.stringify(args);
        } catch (e) {
          reject('参数无法转成 JSON：' + e.message);
          return;
        }
        const id = `${documentToken}:${nextCall++}`;
        pending.set(id, { resolve, reject });
        whenConnected(() => remote.invoke(id, name, argsText));
      });
    },
    on(event, handler) {
      if (typeof handler !== 'function') throw new TypeError('handler must be a function');
      let list = handlers.get(event);
      if (!list) handlers.set(event, (list = new Set()));
      // A wrapper per subscription, so subscribing one function twice needs two unsubscribes.
      const entry = (payload) => handler(payload);
      // The shell holds an event that must not be lost (a notification's click) until the document
      // listens for it; the first subscription of each event tells it so.
      if (!announced.has(event)) {
        announced.add(event);
        whenConnected(() => remote.listening(String(event)));
      }
      list.add(entry);
      return () => list.delete(entry);
    },
  });
  Object.defineProperty(window, 'tamsel', { value: api, writable: false, configurable: false, enumerable: true });
  connect();
}
