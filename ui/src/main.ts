import './styles/fonts.css';
import './styles/global.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { pageParams } from './lib/stage.svelte';
import { setRoomFactory } from './lib/voice.svelte';
import { createPageRoom } from './lib/voice-room';

// Outside the launcher's window the voice rooms run on the page's own media client.
setRoomFactory(createPageRoom);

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
