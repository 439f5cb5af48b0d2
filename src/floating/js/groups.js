// Group star evaluation: per-class group counts and stars kept in local
// storage, four dimensions, and the table for download.

import {
  DIMENSIONS, LAST_CLASS_KEY, DEFAULT_COUNT_KEY, DEFAULT_GROUP_COUNT, countKey, scoresKey, storedGroupCount,
  typedGroupCount, parseScores, fillGroups, addStar, takeStar, groupCsvText, groupCsvFileName,
} from './group_rules.js';

export const PAGE_GLOBALS = [
  'activeDim', 'groupCount', 'groupScores', 'selectDim', 'onClassChange', 'onGroupCountChange', 'loadGroupState',
  'addGroupStar', 'subGroupStar', 'resetGroupStars', 'renderGroups', 'exportGroupCsv',
];

export let activeDim = DIMENSIONS[0];
export let groupCount = DEFAULT_GROUP_COUNT;
export let groupScores = {};

const classInput = () => document.getElementById('class-name-input');
const countInput = () => document.getElementById('group-count-input');
const className = () => classInput().value;

function readStore(key) {
  try {
    return localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}

function writeStore(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (_) {
    // storage full or blocked: the stars still count on screen
  }
}

function saveScores() {
  writeStore(scoresKey(className()), JSON.stringify(groupScores));
}

export function loadGroupState() {
  const name = className();
  // An empty stored value counts as none.
  const stored = readStore(countKey(name)) || readStore(DEFAULT_COUNT_KEY) || String(DEFAULT_GROUP_COUNT);
  groupCount = storedGroupCount(stored);
  countInput().value = String(groupCount);
  groupScores = fillGroups(parseScores(readStore(scoresKey(name))), groupCount);
  renderGroups();
}

export function onClassChange() {
  writeStore(LAST_CLASS_KEY, className().trim());
  loadGroupState();
}

export function onGroupCountChange() {
  groupCount = typedGroupCount(countInput().value);
  countInput().value = String(groupCount);
  writeStore(countKey(className()), String(groupCount));
  writeStore(DEFAULT_COUNT_KEY, String(groupCount));
  fillGroups(groupScores, groupCount);
  renderGroups();
}

function groupNumber(n) {
  const i = Math.floor(Number(n));
  return i >= 1 && i <= groupCount ? i : 0;
}

export function addGroupStar(n) {
  const i = groupNumber(n);
  if (!i) return;
  addStar(groupScores, i, activeDim);
  saveScores();
  renderGroups();
}

export function subGroupStar(n) {
  const i = groupNumber(n);
  if (!i || !takeStar(groupScores, i, activeDim)) return;
  saveScores();
  renderGroups();
}

export function resetGroupStars() {
  try {
    localStorage.removeItem(scoresKey(className()));
  } catch (_) {}
  loadGroupState();
}

function makeCard(i) {
  const card = document.createElement('div');
  card.className = 'group-card';
  card.dataset.group = String(i);
  card.addEventListener('click', () => addGroupStar(i));
  const minus = document.createElement('button');
  minus.type = 'button';
  minus.className = 'group-minus';
  minus.title = '减1星';
  minus.textContent = '-';
  minus.addEventListener('click', (e) => {
    e.stopPropagation();
    subGroupStar(i);
  });
  const name = document.createElement('div');
  name.className = 'group-name';
  name.textContent = `第 ${i} 组`;
  const stars = document.createElement('div');
  stars.className = 'group-stars';
  card.append(minus, name, stars);
  return card;
}

// Cards are updated in place: a card replaced under the pointer would swallow
// the click that a teacher makes right after typing in a field.
export function renderGroups() {
  const grid = document.getElementById('group-grid');
  grid.style.gridTemplateColumns = `repeat(${groupCount > 9 ? 4 : 3}, minmax(0, 1fr))`;
  grid.classList.toggle('compact', groupCount > 9);
  while (grid.children.length > groupCount) grid.lastElementChild.remove();
  while (grid.children.length < groupCount) grid.append(makeCard(grid.children.length + 1));
  for (let i = 1; i <= groupCount; i++) {
    const total = (groupScores[i] && groupScores[i].total) || 0;
    const card = grid.children[i - 1];
    card.classList.toggle('starred', total > 0);
    card.querySelector('.group-stars').textContent = '⭐ ' + total;
  }
}

// Accepts the pressed pill and/or the bare dimension name.
export function selectDim(pill, name) {
  const dim = typeof pill === 'string' ? pill : (name || (pill && pill.dataset && pill.dataset.dim));
  if (!DIMENSIONS.includes(dim)) return;
  activeDim = dim;
  document.querySelectorAll('#drawer-group .dim-pill').forEach((el) => el.classList.toggle('active', el.dataset.dim === dim));
}

export function exportGroupCsv() {
  const text = groupCsvText(className(), groupScores, groupCount);
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = groupCsvFileName(className());
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken its copy by then.
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
