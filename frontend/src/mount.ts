// Puts the page on the document for a store: the document root follows the theme, density,
// animation and language settings, the app mounts, and the store starts (data, then events).
import { createApp, watchEffect } from 'vue';
import App from './App.vue';
import type { Store } from './store';
import './styles.css';
import './controls.css';

export function mountPage(store: Store) {
  const { settings, tools } = store;
  const root = document.documentElement;
  watchEffect(() => {
    root.dataset.theme = settings.theme.value;
    root.dataset.density = settings.density.value;
    root.classList.toggle('no-anim', settings.noAnim.value);
    root.lang = settings.state.settings.language === 'en' ? 'en' : 'zh-CN';
  });

  createApp(App).mount('#app');

  void store.start().then(() => {
    window.addEventListener('focus', () => void tools.onFocus());
    const media = window.matchMedia('(prefers-color-scheme: light)');
    media.addEventListener('change', (e) => settings.setPrefersLight(e.matches));
  });
}
