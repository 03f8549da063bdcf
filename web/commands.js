// A command's steps as the receiver hands them out: its boxes and questions,
// each saying which command for which unit (the receiver's subject line), and
// the operator's answers back. A command goes to the unit it was chosen for;
// its dialogs carry no unit, the receiver keeps it with the dialog.
'use strict';

function startCommand(action, ctrl, unit) {
  if (!(unit >= 0)) return;
  ask({ type: 'command', action, unit, ctrl }, showStep);
}

function answer(message) {
  ask({ type: 'answer', ...message }, showStep);
}

function showStep(step) {
  if (step.type === 'error') return;
  if (step.sound !== undefined) playSound(step.sound);
  const subject = step.subject;
  switch (step.kind) {
    case 'refused':
      messageBox('warning', step.box, undefined, subject);
      break;
    case 'failed':
      messageBox('error', step.box, undefined, subject);
      break;
    case 'askUnitNr':
      unitNrBox(step);
      break;
    case 'askPassword': {
      // After wrong answers the next is taken only when the receiver's wait is over.
      const until = Date.now() + (step.wait ?? 0);
      if (step.box) messageBox('error', step.box, () => passwordPrompt(step.dialog, subject, until), subject);
      else passwordPrompt(step.dialog, subject, until);
      break;
    }
    case 'confirm':
      question(step.box, (yes) => answer({ dialog: step.dialog, yes }), subject);
      break;
    case 'sent':
      if (step.showAllMsg) showTab('all');
      break;
    default:
      break;
  }
}

function unitNrBox(step) {
  const input = element('input', { type: 'text', 'aria-label': step.input.prompt, autocomplete: 'off' });
  input.value = step.input.preset;
  dialog({
    caption: step.input.caption,
    subject: step.subject,
    body: [element('label', { class: 'prompt', text: step.input.prompt }), input],
    focus: input,
    buttons: [
      { caption: 'OK', isDefault: true, run: (e) => answer({ dialog: step.dialog, value: input.value, ctrl: e.ctrlKey }) },
      { caption: 'Cancel', isCancel: true, run: () => answer({ dialog: step.dialog, value: null }) },
    ],
  });
  input.select();
}

// The admin password prompt. The entry is masked, so the password never
// shows on screen.
function passwordPrompt(dialogNr, subject, until) {
  const input = element('input', {
    type: 'password',
    'aria-label': 'Please enter Admin Password: ',
    autocomplete: 'off',
    spellcheck: 'false',
  });
  const ok = { caption: 'OK', isDefault: true, run: (e) => answer({ dialog: dialogNr, value: input.value, ctrl: e.ctrlKey }) };
  const { box } = dialog({
    caption: 'Security Options',
    subject,
    className: 'security',
    body: [element('label', { class: 'prompt', text: 'Please enter Admin Password: ' }), input],
    focus: input,
    buttons: [
      ok,
      { caption: 'Cancel', isCancel: true, run: () => answer({ dialog: dialogNr, value: null }) },
    ],
  });
  passwordWait(box, ok.node, until);
}

// The "Cmd" pop-up of one unit: its buffered commands; clearing them clears
// that unit's. Clearing is not undone, so a stray Enter only closes it.
function cmdPopup(unit, names, cellRect, subject) {
  const list = element('ul', { class: 'cmd-list', 'aria-label': 'Remembered commands' },
    ...names.map((name) => element('li', { text: name })));
  const { box } = dialog({
    caption: 'Send CMD',
    subject,
    className: 'cmd-popup',
    body: [list],
    buttons: [
      { caption: 'Clear All Remembered Commands', run: () => send({ type: 'clearCmd', unit }) },
      { caption: 'exit', isCancel: true, run: () => {} },
    ],
  });
  box.querySelector('.buttons').lastElementChild.focus();
  const width = box.getBoundingClientRect().width;
  box.style.position = 'fixed';
  box.style.top = `${cellRect.top}px`;
  box.style.left = `${Math.max(0, cellRect.left - width)}px`;
  box.parentElement.classList.add('modeless');
}
