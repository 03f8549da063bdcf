// The six sounds of the monitor. The browser holds sounds back until the
// operator has clicked or typed on the page; a note says so meanwhile.
'use strict';

const sounds = [0, 1, 2, 3, 4, 5].map((i) => new Audio(`sounds/${i}.wav`));
let playing = null;
let interacted = false;
let playSounds = false;

function showSoundNote() {
  $('soundNote').hidden = interacted || !playSounds;
}

function setPlaySounds(on) {
  playSounds = on;
  showSoundNote();
}

function playSound(index) {
  const sound = sounds[index];
  if (!sound || !playSounds) return;
  if (playing) {
    playing.pause();
    playing.currentTime = 0;
  }
  playing = sound;
  sound.currentTime = 0;
  sound.play().catch(() => {
    interacted = false;
    showSoundNote();
  });
}

for (const type of ['pointerdown', 'keydown']) {
  window.addEventListener(type, () => {
    interacted = true;
    showSoundNote();
  });
}
