// History: the scans that ran and everything that happened, kept across restarts,
// newest first, a page at a time.
import { api } from '../api.js';
import { h, clear, formatTime, formatSize, formatDuration, attempt } from '../dom.js';

const PAGE = 50;

const SCAN_KIND = { quick: '快速扫描', full: '全盘扫描', custom: '自定义扫描' };
const SCAN_OUTCOME = {
  completed: ['已完成', 'ok'], stopped: ['已停止', 'muted'], failed: ['出错中止', 'bad'],
  interrupted: ['未完成（程序已退出）', 'muted'], running: ['进行中', 'running'],
};
const EVENT_KIND = {
  detection: '发现威胁', quarantine: '隔离', restore: '从隔离区恢复', delete: '删除', purge: '从隔离区永久删除',
  trust_add: '加入信任区', trust_remove: '移出信任区', autostart_alert: '自启动告警', autostart_block: '拦截自启动项',
  exec_blocked: '拦截程序运行', libraries_reloaded: '重新加载检测库',
};
const EVENT_OUTCOME = {
  ok: '成功', failed: '未成功', found: '', blocked: '已拦截', alerted: '已告警', terminated: '已结束进程',
  exists: '已在列表中', notfound: '不在列表中',
};
const FILTERS = [
  ['', '全部事件'],
  ['detection', '发现威胁'],
  ['quarantine,restore,delete,purge', '文件处置'],
  ['autostart_alert,autostart_block,exec_blocked', '实时防护'],
  ['trust_add,trust_remove', '信任区'],
];

function eventDetail(event) {
  const d = event.detail || {};
  if (event.kind === 'detection') {
    return [d.severityCn, d.ruleName, d.memberPath ? `位于 ${d.memberPath}` : '', d.source === 'protection' ? '实时防护' : '']
      .filter(Boolean).join(' · ');
  }
  if (event.kind === 'autostart_alert' || event.kind === 'autostart_block') {
    return [d.levelCn, d.valueName, d.command].filter(Boolean).join(' · ');
  }
  if (event.kind === 'exec_blocked') return [d.ruleName, d.description].filter(Boolean).join(' · ');
  if (event.kind === 'libraries_reloaded') {
    return `规则 ${d.rules} 条，哈希签名 ${d.hashes} 条${d.failedFiles ? `，${d.failedFiles} 个文件未能加载` : ''}`;
  }
  return '';
}

export function createHistoryView(root) {
  const scansBody = h('tbody');
  const moreScans = h('button', { class: 'button', onclick: () => attempt(() => loadScans(false)) }, '加载更早的扫描');
  const filter = h('select', { 'aria-label': '事件类型' }, FILTERS.map(([value, label]) => h('option', { value }, label)));
  filter.addEventListener('change', () => attempt(() => loadEvents(true)));
  const eventsList = h('ul', { class: 'history-events' });
  const moreEvents = h('button', { class: 'button', onclick: () => attempt(() => loadEvents(false)) }, '加载更早的事件');
  root.append(
    h('div', { class: 'card' }, h('h3', {}, '扫描记录'),
      h('div', { class: 'table-wrap' }, h('table', { class: 'table history-scans' },
        h('thead', {}, h('tr', {}, ['时间', '类型', '范围', '结果', '文件', '威胁', '用时'].map((label) => h('th', { scope: 'col' }, label)))),
        scansBody)),
      h('div', { class: 'more' }, moreScans)),
    h('div', { class: 'card' }, h('div', { class: 'toolbar' }, h('h3', {}, '事件'), h('div', { class: 'spacer' }), filter),
      eventsList, h('div', { class: 'more' }, moreEvents)));

  let scans = [];
  let scansNext = 0;
  let events = [];
  let eventsNext = 0;
  // Until the first answer the lists say so, not that nothing happened.
  let scansLoaded = false;
  let eventsLoaded = false;

  async function loadScans(fresh) {
    const reply = await api(`/api/history/scans?limit=${PAGE}${fresh || !scansNext ? '' : `&before=${scansNext}`}`);
    scans = fresh ? reply.scans : scans.concat(reply.scans);
    scansNext = reply.next;
    scansLoaded = true;
    draw();
  }
  async function loadEvents(fresh) {
    const kinds = filter.value ? `&kind=${encodeURIComponent(filter.value)}` : '';
    const reply = await api(`/api/history/events?limit=${PAGE}${kinds}${fresh || !eventsNext ? '' : `&before=${eventsNext}`}`);
    events = fresh ? reply.events : events.concat(reply.events);
    eventsNext = reply.next;
    eventsLoaded = true;
    draw();
  }

  function draw() {
    clear(scansBody);
    if (scans.length === 0) scansBody.append(h('tr', {}, h('td', { colspan: 7, class: 'empty' }, scansLoaded ? '还没有扫描记录' : '正在读取……')));
    for (const scan of scans) {
      const [label, tone] = SCAN_OUTCOME[scan.outcome] || [scan.outcome, 'muted'];
      const extra = [scan.unreadable ? `未能完整检查 ${scan.unreadable}` : '', scan.trusted ? `跳过受信任 ${scan.trusted}` : '']
        .filter(Boolean).join('，');
      scansBody.append(h('tr', {},
        h('td', {}, formatTime(scan.startedAtMs)),
        h('td', {}, SCAN_KIND[scan.kind] || scan.kind),
        h('td', { class: 'path', title: scan.targets.join('\n') }, scan.targets.join('、')),
        h('td', {}, h('span', { class: `outcome outcome-${tone}` }, label)),
        h('td', { title: formatSize(scan.bytes) }, String(scan.files), extra ? h('div', { class: 'muted small' }, extra) : null),
        h('td', { class: scan.threats ? 'bad' : '' }, String(scan.threats)),
        h('td', {}, scan.endedAtMs ? formatDuration(scan.endedAtMs - scan.startedAtMs) : '—')));
    }
    moreScans.hidden = !scansNext;
    clear(eventsList);
    if (events.length === 0) eventsList.append(h('li', { class: 'muted' }, eventsLoaded ? '没有符合条件的事件' : '正在读取……'));
    for (const event of events) {
      const outcome = EVENT_OUTCOME[event.outcome] ?? event.outcome;
      eventsList.append(h('li', { class: `history-event kind-${event.kind} ${event.outcome === 'failed' ? 'failed' : ''}` },
        h('span', { class: 'muted when' }, formatTime(event.atMs)),
        h('strong', {}, EVENT_KIND[event.kind] || event.kind),
        outcome ? h('span', { class: 'outcome' }, outcome) : null,
        h('div', { class: 'path', title: event.path }, event.path),
        eventDetail(event) ? h('div', { class: 'muted' }, eventDetail(event)) : null));
    }
    moreEvents.hidden = !eventsNext;
  }

  // Re-read when shown: the history grows while the page is elsewhere.
  const observer = new MutationObserver(() => {
    if (!root.hidden) attempt(() => Promise.all([loadScans(true), loadEvents(true)]));
  });
  observer.observe(root, { attributes: true, attributeFilter: ['hidden'] });
  return { render: () => {}, refresh: () => attempt(() => Promise.all([loadScans(true), loadEvents(true)])) };
}
