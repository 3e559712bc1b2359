import './styles/fonts.css';
import './styles/global.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { pageParams } from './lib/stage.svelte';

const target = document.getElementById('app');
if (target) {
  mount(App, {
    target,
    props: {
      onStarted: () => {
        if (pageParams.probe) void import('./probe').then((probe) => probe.runProbe());
      },
    },
  });
}
