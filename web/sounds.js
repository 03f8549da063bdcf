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

// The alarm bell, besides those six: when the operator has switched it on
// (remembered in this browser), a new alarm event or a station output that
// is lost rings a two-tone bell every BELL_PERIOD_MS until one click on
// "Acknowledge alarm". It is the page's own sound, so it rings whether or not
// "Play Sounds" is ticked.
const BELL_PERIOD_MS = 2000;
const bellKey = 'talveroAlarmBell';
const bell = {
  on: localStorage.getItem(bellKey) === 'on',
  timer: null,
  audio: null,
  rings: 0, // how often it rang since it began: the tests read it
  why: '',

  switchOn(on) {
    this.on = on;
    localStorage.setItem(bellKey, on ? 'on' : 'off');
    if (!on) this.acknowledge();
  },

  // Something to ring for; a bell already ringing rings on.
  ring(why) {
    if (!this.on) return;
    this.why = why;
    const button = $('acknowledge');
    button.textContent = `Acknowledge alarm: ${why}`;
    button.hidden = false;
    if (this.timer !== null) return;
    this.rings = 0;
    this.chime();
    this.timer = setInterval(() => this.chime(), BELL_PERIOD_MS);
  },

  acknowledge() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.why = '';
    $('acknowledge').hidden = true;
  },

  ringing() {
    return this.timer !== null;
  },

  chime() {
    this.rings += 1;
    try {
      this.audio ??= new AudioContext();
      const start = this.audio.currentTime;
      [880, 660].forEach((frequency, i) => {
        const tone = this.audio.createOscillator();
        const gain = this.audio.createGain();
        tone.frequency.value = frequency;
        gain.gain.setValueAtTime(0.25, start + i * 0.25);
        gain.gain.exponentialRampToValueAtTime(0.001, start + i * 0.25 + 0.22);
        tone.connect(gain).connect(this.audio.destination);
        tone.start(start + i * 0.25);
        tone.stop(start + i * 0.25 + 0.23);
      });
      if (this.audio.state === 'suspended') this.audio.resume().catch(() => {});
    } catch {
      // No audio output: the button still shows that something waits.
    }
  },
};

$('alarmBell').checked = bell.on;
$('alarmBell').addEventListener('change', () => bell.switchOn($('alarmBell').checked));
$('acknowledge').addEventListener('click', () => bell.acknowledge());
