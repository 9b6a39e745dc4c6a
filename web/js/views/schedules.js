// Scheduled scans: daily or weekly, quick or full, kept by the program; one missed
// while it was not running runs at its next start.
import { api, post, del } from '../api.js';
import { h, clear, formatTime, attempt, toast } from '../dom.js';

const WEEKDAYS = ['星期日', '星期一', '星期二', '星期三', '星期四', '星期五', '星期六'];
const KIND = { quick: '快速扫描', full: '全盘扫描' };
const DAY_NAMES = ['日', '一', '二', '三', '四', '五', '六'];

function when(schedule) {
  return schedule.frequency === 'weekly' ? `每周${DAY_NAMES[schedule.weekday]} ${schedule.time}` : `每天 ${schedule.time}`;
}

export function createSchedulesCard() {
  const list = h('ul', { class: 'schedule-list' });
  const kind = h('select', { 'aria-label': '扫描方式' }, h('option', { value: 'quick' }, '快速扫描'), h('option', { value: 'full' }, '全盘扫描'));
  const frequency = h('select', { 'aria-label': '频率' }, h('option', { value: 'daily' }, '每天'), h('option', { value: 'weekly' }, '每周'));
  const weekday = h('select', { 'aria-label': '星期', hidden: true }, WEEKDAYS.map((name, day) => h('option', { value: day }, name)));
  const time = h('input', { type: 'time', value: '12:30', required: true, 'aria-label': '时间' });
  frequency.addEventListener('change', () => { weekday.hidden = frequency.value !== 'weekly'; });
  const form = h('form', { class: 'schedule-form', onsubmit: async (event) => {
    event.preventDefault();
    const body = { kind: kind.value, frequency: frequency.value, time: time.value };
    if (frequency.value === 'weekly') body.weekday = Number(weekday.value);
    const reply = await attempt(() => post('/api/schedules', body));
    if (reply) {
      toast(`已添加定时扫描：${when(reply.schedule)} ${KIND[reply.schedule.kind]}`);
      draw(reply.schedules);
    }
  } }, kind, frequency, weekday, time, h('button', { class: 'button', type: 'submit' }, '添加'));

  function draw(schedules) {
    clear(list);
    if (!schedules.length) list.append(h('li', { class: 'muted' }, '还没有定时扫描'));
    for (const schedule of schedules) {
      list.append(h('li', {},
        h('strong', {}, when(schedule)), ` · ${KIND[schedule.kind] || schedule.kind}`,
        h('span', { class: 'muted' }, ` · 下次 ${formatTime(schedule.nextRunMs)}`,
          schedule.lastRunMs ? ` · 上次 ${formatTime(schedule.lastRunMs)}` : ''),
        h('button', { class: 'button small', onclick: async () => {
          const reply = await attempt(() => del('/api/schedules', { id: schedule.id }));
          if (reply) draw(reply.schedules);
        } }, '删除')));
    }
  }
  const refresh = () => attempt(async () => draw((await api('/api/schedules')).schedules));
  refresh();
  return { element: h('div', { class: 'card' }, h('h3', {}, '定时扫描'),
    h('p', { class: 'muted' }, '到时自动开始；程序没有运行时错过的扫描，会在下次启动时补上。'), list, form), refresh };
}
