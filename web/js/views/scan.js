// Scan: a path (recent ones remembered), start and stop, live progress, and the
// threats as they are found.
import { api, post } from '../api.js';
import { h, clear, formatDuration, severityBadge, attempt, toast } from '../dom.js';
import { state, changed } from '../state.js';

const RECENT_KEY = 'quillvarden-recent-paths';
const RECENT_LIMIT = 8;

export function recentPaths() {
  try {
    const list = JSON.parse(localStorage.getItem(RECENT_KEY) || '[]');
    return Array.isArray(list) ? list.filter((p) => typeof p === 'string') : [];
  } catch (error) {
    return [];
  }
}

function remember(path) {
  const list = [path, ...recentPaths().filter((p) => p !== path)].slice(0, RECENT_LIMIT);
  localStorage.setItem(RECENT_KEY, JSON.stringify(list));
}

export async function startScan(path) {
  const target = path.trim();
  if (!target) {
    toast('请先填写要扫描的文件或文件夹路径', 'error');
    return false;
  }
  const reply = await attempt(() => post('/api/scan', { path: target }));
  if (!reply) return false;
  remember(target);
  state.scanPath = target;
  changed();
  return true;
}

export async function refreshProgress() {
  state.progress = await api('/api/scan/progress');
  changed();
}

export function createScanView(root, { onShowThreat }) {
  // The example is of the system the program runs on, which the page's own is.
  const example = navigator.userAgent.includes('Windows') ? 'C:\\Users\\你\\Downloads' : '/home/你/下载';
  const input = h('input', { type: 'text', class: 'path-input', list: 'recent-paths', placeholder: `要扫描的文件或文件夹，例如 ${example}`,
                             'aria-label': '扫描路径' });
  const datalist = h('datalist', { id: 'recent-paths' });
  const start = h('button', { class: 'button primary', type: 'submit' }, '开始扫描');
  const stop = h('button', { class: 'button', type: 'button', onclick: () => attempt(() => post('/api/scan/stop', {})) }, '停止');
  const form = h('form', { class: 'scan-form', onsubmit: async (event) => {
    event.preventDefault();
    start.disabled = true;
    await startScan(input.value);
    start.disabled = false;
  } }, input, datalist, start, stop);
  const bar = h('div', { class: 'progress-fill' });
  const progress = h('div', { class: 'progress', role: 'progressbar', 'aria-valuemin': 0, 'aria-valuemax': 100, 'aria-valuenow': 0 }, bar);
  const percent = h('span', { class: 'percent' }, '0%');
  const numbers = h('div', { class: 'scan-numbers' });
  const current = h('div', { class: 'current-file muted' });
  const found = h('ul', { class: 'found-list' });
  root.append(h('div', { class: 'card' }, form),
              h('div', { class: 'card' }, h('div', { class: 'progress-row' }, progress, percent), numbers, current),
              h('div', { class: 'card' }, h('h3', {}, '本次扫描发现'), found));

  let ticking = null;
  function render() {
    clear(datalist);
    for (const path of recentPaths()) datalist.append(h('option', { value: path }));
    if (!input.value && recentPaths().length) input.value = recentPaths()[0];
    const p = state.progress || { totalFiles: 0, scannedFiles: 0, threatsFound: 0, running: false, currentFile: '', unreadableFiles: 0 };
    const unreadable = p.unreadableFiles || 0;
    const running = Boolean(p.running) || Boolean(state.health && state.health.scanning);
    const value = p.totalFiles > 0 ? Math.round((p.scannedFiles / p.totalFiles) * 100) : (state.scanFinishedAt ? 100 : 0);
    bar.style.width = `${value}%`;
    progress.setAttribute('aria-valuenow', String(value));
    percent.textContent = `${value}%`;
    const elapsed = state.scanStartedAt ? (state.scanFinishedAt || Date.now()) - state.scanStartedAt : 0;
    // What could not be read was not looked at: the page must not call it clean. A
    // stopped scan is not a finished one.
    const finished = state.scanOutcome === 'stopped' ? '已停止'
      : state.scanOutcome === 'failed' ? '扫描出错，已中止'
      : state.scanOutcome === 'interrupted' ? '程序退出，扫描未完成'
      : unreadable > 0 ? '已完成，有文件未能检查' : '已完成';
    clear(numbers).append(
      h('span', {}, `已扫描 ${p.scannedFiles} / ${p.totalFiles} 个文件`),
      h('span', {}, `发现威胁 ${p.threatsFound}`),
      ...(unreadable > 0 ? [h('span', { class: 'unreadable', title: '这些文件被其他程序占用、没有读取权限，或是加密、损坏、超出上限的压缩包，未能完整检查' },
                              `未能完整检查 ${unreadable} 个`)] : []),
      ...(state.scanTrusted > 0 ? [h('span', { title: '位于信任区的文件不会被扫描' }, `跳过受信任文件 ${state.scanTrusted} 个`)] : []),
      h('span', {}, `用时 ${formatDuration(elapsed)}`),
      h('span', { class: running ? 'state state-running' : 'state' }, running ? '扫描中' : (state.scanFinishedAt ? finished : '空闲')));
    current.textContent = running && p.currentFile ? `正在扫描：${p.currentFile}` : '';
    stop.disabled = !running;
    start.disabled = running;
    // While a scan runs the box shows what it scans, not another path.
    input.disabled = running;
    if (running && state.scanPath) input.value = state.scanPath;
    clear(found);
    if (state.scanThreats.length === 0) found.append(h('li', { class: 'muted' }, '暂无'));
    for (const record of state.scanThreats.slice(-200).reverse()) {
      found.append(h('li', {}, severityBadge(record.severity, record.severityCn), ' ',
        h('a', { href: '#', onclick: (event) => { event.preventDefault(); onShowThreat(record.filePath); } }, record.filePath),
        record.memberPath ? h('span', { class: 'member' }, ` » ${record.memberPath}`) : null,
        h('span', { class: 'muted' }, ` · ${record.ruleName}`)));
    }
    if (running && !ticking) ticking = setInterval(render, 1000);
    if (!running && ticking) {
      clearInterval(ticking);
      ticking = null;
    }
  }
  return { render, focus: () => input.focus(), setPath: (path) => { input.value = path; } };
}
