// Scan: a path (recent ones remembered), start and stop, live progress, and the
// threats as they are found.
import { api, post } from '../api.js';
import { h, clear, formatDuration, severityBadge, attempt, toast } from '../dom.js';
import { state, changed, threatsByFile } from '../state.js';
import { createSchedulesCard } from './schedules.js';
import { insideDesktopWindow, sendWindowMessage } from '../host-bridge.js';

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

// Starts a scan: of a path typed or picked (a string or a list of them), or one
// chosen by name ({ kind: 'quick' | 'full' }).
export async function startScan(what) {
  let body;
  if (what && what.kind) {
    body = { kind: what.kind };
  } else {
    const paths = (Array.isArray(what) ? what : [what]).map((p) => String(p || '').trim()).filter(Boolean);
    if (paths.length === 0) {
      toast('请先填写要扫描的文件或文件夹路径', 'error');
      return false;
    }
    body = paths.length === 1 ? { path: paths[0] } : { paths };
    for (const path of paths.slice().reverse()) remember(path);
  }
  const reply = await attempt(() => post('/api/scan', body));
  if (!reply) return false;
  changed();
  return true;
}

export async function refreshProgress() {
  state.progress = await api('/api/scan/progress');
  changed();
}

const KIND_LABEL = { quick: '快速扫描', full: '全盘扫描', custom: '自定义扫描' };

export function createScanView(root, { onShowThreat }) {
  // The example is of the system the program runs on, which the page's own is.
  const onWindows = navigator.userAgent.includes('Windows');
  const example = onWindows ? 'C:\\Users\\你\\Downloads' : '/home/你/下载';
  const input = h('input', { type: 'text', class: 'path-input', list: 'recent-paths', placeholder: `要扫描的文件或文件夹，例如 ${example}`,
                             'aria-label': '扫描路径' });
  const datalist = h('datalist', { id: 'recent-paths' });
  const start = h('button', { class: 'button primary', type: 'submit' }, '开始扫描');
  // In the desktop window the system's own chooser picks what to scan (Ctrl+O for a
  // folder), and files dropped on the window are scanned; a browser has the box.
  const pickers = insideDesktopWindow ? [
    h('button', { class: 'button', type: 'button', onclick: () => sendWindowMessage('pick:folder') }, '选择文件夹…'),
    h('button', { class: 'button', type: 'button', onclick: () => sendWindowMessage('pick:files') }, '选择文件…')] : [];
  if (insideDesktopWindow) {
    document.addEventListener('keydown', (event) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'o') {
        event.preventDefault();
        sendWindowMessage('pick:folder');
      }
    });
  }
  const form = h('form', { class: 'scan-form', onsubmit: async (event) => {
    event.preventDefault();
    start.disabled = true;
    await startScan(input.value);
    start.disabled = false;
  } }, input, datalist, start, ...pickers);
  const dropHint = insideDesktopWindow ? h('p', { class: 'muted small' }, '也可以把文件或文件夹拖到这个窗口上，松开即开始扫描。') : null;
  const choice = (kind, title, text) => h('button', { class: 'choice', type: 'button', dataset: { kind },
    onclick: () => startScan({ kind }) }, h('strong', {}, title), h('span', { class: 'muted' }, text));
  const quick = choice('quick', '快速扫描', '下载、桌面、临时文件夹、启动文件夹和开机自启动的程序，通常一两分钟');
  const full = choice('full', '全盘扫描', onWindows ? '所有本地磁盘上的文件，耗时较长' : '整个系统（不含 /proc、/sys 等虚拟文件系统），耗时较长');
  const stop = h('button', { class: 'button', type: 'button', onclick: () => attempt(() => post('/api/scan/stop', {})) }, '停止扫描');
  const target = h('div', { class: 'scan-target muted' });
  const schedules = createSchedulesCard();
  const bar = h('div', { class: 'progress-fill' });
  const progress = h('div', { class: 'progress', role: 'progressbar', 'aria-valuemin': 0, 'aria-valuemax': 100, 'aria-valuenow': 0 }, bar);
  const percent = h('span', { class: 'percent' }, '0%');
  const numbers = h('div', { class: 'scan-numbers' });
  const current = h('div', { class: 'current-file muted' });
  const found = h('ul', { class: 'found-list' });
  root.append(h('div', { class: 'card' }, h('div', { class: 'scan-choices' }, quick, full),
                h('h3', {}, '自定义扫描'), form, dropHint),
              h('div', { class: 'card' }, h('div', { class: 'progress-row' }, progress, percent, stop), target, numbers, current),
              h('div', { class: 'card' }, h('h3', {}, '本次扫描发现'), found),
              schedules.element);

  let ticking = null;
  function render() {
    clear(datalist);
    for (const path of recentPaths()) datalist.append(h('option', { value: path }));
    if (!input.value && recentPaths().length) input.value = recentPaths()[0];
    const p = state.progress || { totalFiles: 0, scannedFiles: 0, threatsFound: 0, running: false, currentFile: '', unreadableFiles: 0 };
    const unreadable = p.unreadableFiles || 0;
    const running = Boolean(p.running) || Boolean(state.health && state.health.scanning);
    // Before the walk has counted the files there is no total to show against.
    const counting = running && !p.totalFiles && !p.scannedFiles;
    const value = p.totalFiles > 0 ? Math.round((p.scannedFiles / p.totalFiles) * 100) : (state.scanFinishedAt ? 100 : 0);
    bar.style.width = `${value}%`;
    progress.classList.toggle('counting', counting);
    progress.setAttribute('aria-valuenow', String(value));
    percent.textContent = counting ? '—' : `${value}%`;
    target.textContent = state.scanPath || state.scanKind
      ? `${KIND_LABEL[state.scanKind] || '扫描'}：${state.scanPath || ''}` : '';
    target.title = state.scanPath || '';
    const elapsed = state.scanStartedAt ? (state.scanFinishedAt || Date.now()) - state.scanStartedAt : 0;
    // What could not be read was not looked at: the page must not call it clean. A
    // stopped scan is not a finished one.
    const finished = state.scanOutcome === 'stopped' ? '已停止'
      : state.scanOutcome === 'failed' ? '扫描出错，已中止'
      : state.scanOutcome === 'interrupted' ? '程序退出，扫描未完成'
      : unreadable > 0 ? '已完成，有文件未能检查' : '已完成';
    clear(numbers).append(
      h('span', {}, counting ? '正在统计文件……' : `已扫描 ${p.scannedFiles} / ${p.totalFiles} 个文件`),
      h('span', {}, `发现威胁 ${p.threatsFound}`),
      ...(unreadable > 0 ? [h('span', { class: 'unreadable', title: '这些文件被其他程序占用、没有读取权限，或是加密、损坏、超出上限的压缩包，未能完整检查' },
                              `未能完整检查 ${unreadable} 个`)] : []),
      ...(state.scanTrusted > 0 ? [h('span', { title: '位于信任区的文件不会被扫描' }, `跳过受信任文件 ${state.scanTrusted} 个`)] : []),
      h('span', {}, `用时 ${formatDuration(elapsed)}`),
      h('span', { class: running ? 'state state-running' : 'state' }, running ? '扫描中' : (state.scanFinishedAt ? finished : '空闲')));
    current.textContent = running && p.currentFile ? `正在扫描：${p.currentFile}` : '';
    stop.disabled = !running;
    start.disabled = running;
    quick.disabled = running;
    full.disabled = running;
    // While a scan runs the box shows what it scans, not another path.
    input.disabled = running;
    if (running && state.scanPath) input.value = state.scanPath;
    clear(found);
    if (state.scanThreats.length === 0) found.append(h('li', { class: 'muted' }, '暂无'));
    // One line a file, at its highest severity: two detectors agreeing on one file
    // are one finding.
    for (const file of threatsByFile(state.scanThreats).slice(-200).reverse()) {
      const ruleNames = [...new Set(file.records.map((r) => r.ruleName))].join('、');
      found.append(h('li', {}, severityBadge(file.severity, file.severityCn), ' ',
        h('a', { href: '#', title: file.filePath, onclick: (event) => { event.preventDefault(); onShowThreat(file.filePath); } }, file.filePath),
        file.members.length ? h('span', { class: 'member' }, ` » ${file.members.join('、')}`) : null,
        h('span', { class: 'muted' }, ` · ${ruleNames}`)));
    }
    if (running && !ticking) ticking = setInterval(render, 1000);
    if (!running && ticking) {
      clearInterval(ticking);
      ticking = null;
    }
  }
  return { render, focus: () => input.focus(), setPath: (path) => { input.value = path; }, refreshSchedules: schedules.refresh };
}
