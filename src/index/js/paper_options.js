// The option normaliser: the service stores a question's options in many
// shapes (JSON text, arrays of strings or records, plain objects); every
// screen that shows or edits options reads them through this one function.

export const PAGE_GLOBALS = ['parsePaperOptsObj'];

const LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
// One Latin letter, then one or more of . 、 : ： or white space.
const LETTER_PREFIX = /^([A-Za-z])(?:[.、:：]|\s)+/;

function positionalKey(index) {
  return index < LETTERS.length ? LETTERS[index] : String(index + 1);
}

function firstPresent(obj, names) {
  for (const n of names) {
    const v = obj[n];
    if (v !== undefined && v !== null && v !== '') return v;
  }
  return undefined;
}

// An ordered map (a plain object) from option key to text, or null.
export function parsePaperOptsObj(raw) {
  if (raw === undefined || raw === null || raw === '') return null;
  let value = raw;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch (_) {
      return null;
    }
  }
  if (Array.isArray(value)) {
    const map = {};
    let count = 0;
    value.forEach((el, i) => {
      let key;
      let text;
      if (el && typeof el === 'object' && !Array.isArray(el)) {
        const k = firstPresent(el, ['key', 'label']);
        key = k === undefined ? positionalKey(i) : String(k);
        const t = firstPresent(el, ['value', 'text', 'content']);
        text = t === undefined ? JSON.stringify(el) : String(t);
      } else {
        const s = String(el).trim();
        const m = LETTER_PREFIX.exec(s);
        if (m) {
          key = m[1].toUpperCase();
          text = s.slice(m[0].length);
        } else {
          key = positionalKey(i);
          text = s;
        }
      }
      if (!(key in map)) count += 1;
      map[key] = text;
    });
    return count ? map : null;
  }
  if (value && typeof value === 'object') return value;
  return null;
}
