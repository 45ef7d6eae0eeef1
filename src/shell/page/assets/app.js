// Development page: proves the bridge until the real front end is built. It lists the categories
// the client reports and shows every event it receives.
const status = document.getElementById('status');
const list = document.getElementById('categories');
const events = document.getElementById('events');

function setStatus(state, text) {
  status.dataset.state = state;
  status.textContent = text;
}

function showEvent(name, payload) {
  const li = document.createElement('li');
  li.textContent = `${name} ${JSON.stringify(payload)}`;
  events.prepend(li);
}

for (const name of ['tool:changed', 'tool:progress', 'ui:changed', 'catalog:synced', 'catalog:updated', 'app:update']) {
  window.tamsel.on(name, (payload) => showEvent(name, payload));
}

try {
  const categories = (await window.tamsel.call('GetCategories')) ?? [];
  list.replaceChildren(
    ...categories.map((c) => {
      const li = document.createElement('li');
      li.textContent = c.Name;
      li.dataset.id = c.ID;
      return li;
    }),
  );
  setStatus('ready', `已连接客户端，共 ${categories.length} 个分类`);
} catch (e) {
  setStatus('error', `调用失败：${e}`);
}
