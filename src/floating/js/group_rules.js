// Group star evaluation without a page: storage keys, the group count rule,
// the stored map of scores and the exported table.

export const DIMENSIONS = ['实验规范', '小组合作', '观察记录', '汇报交流'];
export const DEFAULT_GROUP_COUNT = 9;
export const MAX_GROUPS = 20;

export const LAST_CLASS_KEY = 'group_eval_last_class';
export const DEFAULT_COUNT_KEY = 'group_eval_default_count';

export function classKey(name) {
  return String(name == null ? '' : name).trim() || '__default__';
}

export function classDisplayName(name) {
  return String(name == null ? '' : name).trim() || '通用课堂';
}

export const countKey = (name) => 'group_eval_count_' + classKey(name);
export const scoresKey = (name) => 'group_eval_' + classKey(name);

// A stored count: 0 or unreadable gives the default, then 1..20.
export function storedGroupCount(text) {
  const n = parseInt(text, 10);
  if (!n) return DEFAULT_GROUP_COUNT;
  return Math.min(MAX_GROUPS, Math.max(1, n));
}

// A typed count: anything below 1 or unreadable gives 1, above 20 gives 20.
export function typedGroupCount(text) {
  const n = parseInt(String(text == null ? '' : text).trim(), 10);
  if (!(n >= 1)) return 1;
  return Math.min(MAX_GROUPS, n);
}

const wholeCount = (v) => {
  const n = Math.floor(Number(v));
  return Number.isFinite(n) && n > 0 ? n : 0;
};

// The stored map, every record made usable; records of groups above the
// current count are kept as they are.
export function parseScores(text) {
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch (_) {
    data = null;
  }
  const scores = {};
  if (!data || typeof data !== 'object' || Array.isArray(data)) return scores;
  for (const [group, rec] of Object.entries(data)) {
    const dims = {};
    const storedDims = rec && typeof rec.dims === 'object' && rec.dims ? rec.dims : {};
    for (const [dim, count] of Object.entries(storedDims)) dims[dim] = wholeCount(count);
    scores[group] = { total: wholeCount(rec && rec.total), dims };
  }
  return scores;
}

export function fillGroups(scores, count) {
  for (let i = 1; i <= count; i++) if (!scores[i]) scores[i] = { total: 0, dims: {} };
  return scores;
}

export function addStar(scores, group, dim) {
  const rec = scores[group] || (scores[group] = { total: 0, dims: {} });
  rec.total += 1;
  rec.dims[dim] = (rec.dims[dim] || 0) + 1;
}

// A star given under another dimension lowers the total only.
export function takeStar(scores, group, dim) {
  const rec = scores[group];
  if (!rec || !(rec.total > 0)) return false;
  rec.total = Math.max(0, rec.total - 1);
  if (rec.dims[dim] > 0) rec.dims[dim] -= 1;
  return true;
}

// Fields are written bare; only one that would break the table (a class
// name with a comma, quote or line break) is quoted.
function csvField(value) {
  const s = String(value);
  return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

export function groupCsvText(className, scores, count) {
  const name = classDisplayName(className);
  const lines = [['班级', '组别', '总星数', ...DIMENSIONS].join(',')];
  for (let i = 1; i <= count; i++) {
    const rec = scores[i] || { total: 0, dims: {} };
    lines.push([name, `第${i}组`, rec.total, ...DIMENSIONS.map((d) => rec.dims[d] || 0)].map(csvField).join(','));
  }
  return '\uFEFF' + lines.join('\n');
}

export const groupCsvFileName = (className) => classDisplayName(className) + '_科学实验分组评价.csv';
