import { mountPage } from './mount';
import { useStore } from './store';

mountPage(useStore());
