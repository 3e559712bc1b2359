// Every family of interface texts, keyed by language in the order the lookup
// object lists them.
export { mainTexts, type MainTexts } from './main';
export { stageTexts, type StageTexts } from './stage';
export { pageTexts, type PageTexts } from './page';
export { voiceTexts, type VoiceTexts } from './voice';
export { droneCaptions, trackCaptions, clipboardUnavailable } from './captions';
export * from './selectors';
