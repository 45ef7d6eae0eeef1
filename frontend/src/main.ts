import { createApp, watchEffect } from 'vue';
import App from './App.vue';
import { useStore } from './store';
import './styles.css';

const store = useStore();
const root = document.documentElement;
watchEffect(() => {
  root.dataset.theme = store.theme.value;
  root.dataset.density = store.density.value;
  root.classList.toggle('no-anim', store.noAnim.value);
  root.lang = store.state.settings.language === 'en' ? 'en' : 'zh-CN';
});

createApp(App).mount('#app');

void store.start().then(() => {
  window.addEventListener('focus', () => void store.onFocus());
  const media = window.matchMedia('(prefers-color-scheme: light)');
  media.addEventListener('change', (e) => store.setPrefersLight(e.matches));
});
