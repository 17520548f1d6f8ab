// Halvane's web page: the station's current values and the last 24 hours.
// Polls /api/current and /api/history every few seconds (no WebSocket), shows
// the values as Perolin shows them and draws five charts with Chart.js by the
// same rules as Perolin's chart window. A missing value (null in the JSON)
// shows as "–" and is a gap in its chart; a value whose source is the
// simulation is marked "simuliert". The rules are plain functions, kept in
// the global "halvane" so that they can be checked on their own.
'use strict';

const halvane = (() => {
  const POLL_MS = 5000;
  const TIMEOUT_MS = 4000;
  const HOUR_MS = 3600 * 1000;
  const DAY_MS = 24 * HOUR_MS;
  const EPSILON = 1e-9;
  const HOUR_STEPS = [1, 2, 3, 4, 6, 12, 24];
  const MAX_VALUE_INTERVALS = 6;
  const MAX_TIME_INTERVALS = 8;
  const MARKER_RADIUS = 3;
  // The five charts, top to bottom, with their axis rules.
  const QUANTITIES = [
    { key: 'Temperatur', color: '#d9480f' },
    { key: 'Luftdruck', color: '#1c7ed6' },
    { key: 'Luftfeuchtigkeit', color: '#0ca678', percent: true },
    { key: 'Windsgeschwindigkeit', color: '#7048e8', fromZero: true },
    { key: 'Niederschlag', color: '#364fc7', fromZero: true },
  ];

  // ---- Text forms, as Perolin shows them.

  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function stripZeros(text) {
    return text.indexOf('.') < 0 ? text : text.replace(/\.?0+$/, '');
  }

  // The exact decimal expansion of a finite nonzero |x|: its digits and the
  // power of ten of the first digit (|x| = d.ddd… × 10^exponent).
  function exactDecimal(x) {
    const view = new DataView(new ArrayBuffer(8));
    view.setFloat64(0, Math.abs(x));
    const bits = view.getBigUint64(0);
    const biased = Number(bits >> 52n);
    const fraction = bits & ((1n << 52n) - 1n);
    const mantissa = biased === 0 ? fraction : fraction | (1n << 52n);
    const power = biased === 0 ? -1074 : biased - 1075;  // |x| = mantissa × 2^power
    if (power >= 0) {
      const digits = (mantissa << BigInt(power)).toString();
      return { digits, exponent: digits.length - 1 };
    }
    // mantissa × 2^-k = mantissa × 5^k × 10^-k
    const digits = (mantissa * 5n ** BigInt(-power)).toString();
    return { digits, exponent: digits.length - 1 + power };
  }

  // printf's "%.6g" of a number, to the digit: six significant digits rounded
  // half to even on the exact binary value (as the C library does, and not as
  // toFixed, which rounds a tie up), no trailing zeros.
  function formatG6(x) {
    if (!Number.isFinite(x)) return Number.isNaN(x) ? 'nan' : x > 0 ? 'inf' : '-inf';
    const sign = x < 0 || Object.is(x, -0) ? '-' : '';
    if (x === 0) return sign + '0';
    const precision = 6;
    const exact = exactDecimal(x);
    let kept = BigInt(exact.digits.slice(0, precision).padEnd(precision, '0'));
    const rest = exact.digits.slice(precision);
    const tie = rest[0] === '5' && !/[1-9]/.test(rest.slice(1));
    if (rest[0] > '5' || (rest[0] === '5' && (!tie || kept % 2n === 1n))) kept += 1n;
    let digits = kept.toString();
    let exponent = exact.exponent;
    if (digits.length > precision) {  // 999999.5 → 1000000
      digits = digits.slice(0, precision);
      exponent += 1;
    }
    if (exponent < -4 || exponent >= precision) {
      const size = Math.abs(exponent);
      return sign + stripZeros(digits[0] + '.' + digits.slice(1)) + 'e' + (exponent < 0 ? '-' : '+') +
        (size < 10 ? '0' : '') + size;
    }
    if (exponent < 0) return sign + stripZeros('0.' + '0'.repeat(-exponent - 1) + digits);
    const fraction = digits.slice(exponent + 1);
    return sign + digits.slice(0, exponent + 1) + (fraction ? stripZeros('.' + fraction) : '');
  }

  // A value of the JSON as Perolin shows it: a float is rounded as the float
  // the station sent, precipitation is a whole number; none is a dash.
  function formatValue(key, x) {
    if (typeof x !== 'number') return '–';
    return key === 'Niederschlag' ? String(x) : formatG6(Math.fround(x));
  }

  // A value in degrees with its unit; a missing one is a dash alone.
  function formatDegrees(x) {
    return typeof x === 'number' ? formatValue('', x) + '°' : '–';
  }

  // The mark beside a value: "simuliert" where the simulation made it up.
  function sourceMark(source) {
    return source === 'simulation' ? 'simuliert' : '';
  }

  // The system's time text, "%d.%m.%Y  %H:%M:%S" in local time.
  function timeText(ms) {
    const d = new Date(ms);
    return pad2(d.getDate()) + '.' + pad2(d.getMonth() + 1) + '.' + d.getFullYear() + '  ' +
      pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
  }

  function hourMinute(ms) {
    const d = new Date(ms);
    return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }

  // ---- Chart rules.

  function median(values) {
    if (values.length === 0) return 0;
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }

  function isFiniteNumber(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  // The points of one curve: rows further apart than three times the usual
  // spacing (the median of the differences between consecutive instants)
  // get a gap between them, and a value that is not a number is a gap itself
  // (null: Chart.js breaks the line there).
  function chartPoints(times, values) {
    const differences = [];
    for (let i = 1; i < times.length; ++i) differences.push(times[i] - times[i - 1]);
    const limit = 3 * median(differences);
    const points = [];
    for (let i = 0; i < times.length; ++i) {
      if (i > 0 && times[i] - times[i - 1] > limit) {
        points.push({ x: (times[i - 1] + times[i]) / 2, y: null });
      }
      points.push({ x: times[i], y: isFiniteNumber(values[i]) ? values[i] : null });
    }
    return points;
  }

  // A point with no neighbour in its part of the line is drawn as a marker.
  function markerRadii(points) {
    const drawn = (p) => p !== undefined && p.y !== null;
    return points.map((p, i) =>
      drawn(p) && !drawn(points[i - 1]) && !drawn(points[i + 1]) ? MARKER_RADIUS : 0);
  }

  function decimalsOf(step) {
    return Math.max(0, -Math.floor(Math.log10(step) + EPSILON));
  }

  function roundTo(value, step) {
    return Number(value.toFixed(decimalsOf(step)));
  }

  // The smallest step an axis around values this large may have: a power
  // of ten at which every tick is a whole multiple below 2^50, which a
  // number holds exactly, so that the ticks can be counted one by one (from
  // 2^53 on, adding 1 no longer changes a number). 0 for ordinary values.
  function minimumStep(lo, hi) {
    const size = Math.max(Math.abs(lo), Math.abs(hi));
    return size < 2 ** 50 ? 0 : Math.pow(10, Math.ceil(Math.log10(size / 2 ** 50)));
  }

  // The smallest step of 1, 2 or 5 times a power of ten, and no smaller than
  // minimumStep, for which the axis from floor(lo/step)·step to
  // ceil(hi/step)·step has at most six intervals.
  function niceStep(lo, hi) {
    const smallest = minimumStep(lo, hi);
    for (let exponent = Math.floor(Math.log10((hi - lo) / MAX_VALUE_INTERVALS)) - 1; ; ++exponent) {
      for (const m of [1, 2, 5]) {
        const step = exponent < 0 ? m / Math.pow(10, -exponent) : m * Math.pow(10, exponent);
        if (step < smallest) continue;
        const intervals = Math.ceil(hi / step - EPSILON) - Math.floor(lo / step + EPSILON);
        if (intervals <= MAX_VALUE_INTERVALS) return step;
      }
    }
  }

  // A value axis for the finite values: round ticks by niceStep; a flat line
  // at v is widened by one step each side (1, or minimumStep for values too
  // large for steps of 1); fromZero axes (precipitation,
  // wind speed) start at 0; percent axes (humidity) stay within 0 to 100.
  function valueAxis(values, rule = {}) {
    const finite = values.filter(isFiniteNumber);
    let lo = finite.length ? Math.min(...finite) : 0;
    let hi = finite.length ? Math.max(...finite) : 1;
    if (rule.fromZero) {
      lo = Math.min(lo, 0);
      hi = Math.max(hi, 0);
    }
    let step, min, max;
    if (lo === hi) {
      step = Math.max(1, minimumStep(lo, hi));
      min = (Math.floor(lo / step) - 1) * step;
      max = (Math.ceil(hi / step) + 1) * step;
      if (rule.fromZero && lo >= 0) min = 0;
    } else {
      step = niceStep(lo, hi);
      min = Math.floor(lo / step + EPSILON) * step;
      max = Math.ceil(hi / step - EPSILON) * step;
    }
    if (rule.percent && Math.max(min, 0) < Math.min(max, 100)) {
      min = Math.max(min, 0);
      max = Math.min(max, 100);
    }
    min = roundTo(min, step);
    max = roundTo(max, step);
    const ticks = [];
    for (let i = Math.ceil(min / step - EPSILON); i <= Math.floor(max / step + EPSILON); ++i) {
      ticks.push(roundTo(i * step, step));
    }
    return { min, max, step, ticks };
  }

  function floorToHours(ms, hours) {
    const d = new Date(ms);
    d.setMinutes(0, 0, 0);
    d.setHours(d.getHours() - (d.getHours() % hours));
    return d.getTime();
  }

  function addHours(ms, hours) {
    const d = new Date(ms);
    d.setHours(d.getHours() + hours);
    return d.getTime();
  }

  // A time axis over exactly the range, with ticks on whole local hours: the
  // smallest of 1, 2, 3, 4, 6, 12 and 24 hours of which the range holds at
  // most eight (24 for longer ranges); ticks on the hours that are a
  // multiple of it.
  function timeAxis(minMs, maxMs) {
    const hours = HOUR_STEPS.find((h) => (maxMs - minMs) / (h * HOUR_MS) <= MAX_TIME_INTERVALS) || 24;
    const ticks = [];
    let tick = floorToHours(minMs, hours);
    if (tick < minMs) tick = addHours(tick, hours);
    for (; tick <= maxMs; tick = addHours(tick, hours)) ticks.push(tick);
    return { min: minMs, max: maxMs, hours, ticks };
  }

  // The time range of the charts: the 24 hours up to now, so that rows that
  // ended hours ago do not look current; it reaches back to the oldest row
  // if that is older, and on to the newest if the station's clock is ahead.
  function timeRange(times, nowMs) {
    const end = times.length ? Math.max(nowMs, times[times.length - 1]) : nowMs;
    const start = times.length ? Math.min(times[0], end - DAY_MS) : end - DAY_MS;
    return [start, end];
  }

  // ---- The page.

  const charts = new Map();  // key → { chart, x, y }
  let lastTimeText = null;
  let lastHistoryTag = null;

  function byId(id) {
    return document.getElementById(id);
  }

  function makeChart(q) {
    const axes = { x: timeAxis(...timeRange([], Date.now())), y: valueAxis([], q) };
    const chart = new Chart(byId('diagramm-' + q.key), {
      type: 'line',
      data: {
        datasets: [{
          data: [], borderColor: q.color, backgroundColor: q.color, borderWidth: 1.5,
          pointRadius: [], pointHoverRadius: 4, spanGaps: false, tension: 0,
        }],
      },
      options: {
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        interaction: { mode: 'nearest', axis: 'x', intersect: false },
        plugins: {
          legend: { display: false },
          tooltip: {
            callbacks: {
              title: (items) => timeText(items[0].parsed.x),
              label: (item) => formatValue(q.key, item.parsed.y),
            },
          },
        },
        scales: {
          x: {
            type: 'linear',
            ticks: { autoSkip: false, maxRotation: 0, callback: (v) => hourMinute(v) },
            afterBuildTicks: (axis) => { axis.ticks = axes.x.ticks.map((value) => ({ value })); },
          },
          y: {
            type: 'linear',
            ticks: { autoSkip: false, callback: (v) => v.toFixed(decimalsOf(axes.y.step)) },
            afterBuildTicks: (axis) => { axis.ticks = axes.y.ticks.map((value) => ({ value })); },
          },
        },
      },
    });
    charts.set(q.key, { chart, axes });
  }

  function applyAxes(entry) {
    const { chart, axes } = entry;
    Object.assign(chart.options.scales.x, { min: axes.x.min, max: axes.x.max });
    Object.assign(chart.options.scales.y, { min: axes.y.min, max: axes.y.max });
  }

  function showHistory(rows, nowMs) {
    const times = rows.map((row) => Date.parse(row.Timestamp));
    const [start, end] = timeRange(times, nowMs);
    for (const q of QUANTITIES) {
      const entry = charts.get(q.key);
      if (!entry) continue;
      const values = rows.map((row) => row[q.key]);
      const points = chartPoints(times, values);
      entry.axes.x = timeAxis(start, end);
      entry.axes.y = valueAxis(values, q);
      const dataset = entry.chart.data.datasets[0];
      dataset.data = points;
      dataset.pointRadius = markerRadii(points);
      applyAxes(entry);
      entry.chart.update('none');
    }
  }

  function setCells(key, triple, source) {
    const row = byId(key);
    const cells = row.querySelectorAll('td');
    const parts = triple ? [triple.Aktuell, triple.Min, triple.Max] : [null, null, null];
    parts.forEach((value, i) => { cells[i].textContent = formatValue(key, value); });
    row.querySelector('.quelle').textContent = sourceMark(source);
  }

  function showCurrent(current) {
    const values = current.Werte;
    const sources = current.Quellen || {};
    for (const q of QUANTITIES) setCells(q.key, values ? values[q.key] : null, sources[q.key]);
    byId('richtung').textContent = values ? formatDegrees(values.Windrichtung) : '–';
    byId('richtungsname').textContent =
      values ? (values.Windrichtungsname === null ? '–' : values.Windrichtungsname) : 'Nix';
    byId('richtung-quelle').textContent = sourceMark(sources.Windrichtung);
    byId('schwankung').textContent = values ? formatDegrees(values.Schwankung) : '–';
    byId('schwankung-quelle').textContent = sourceMark(sources.Windschwankung);
    const warnings = byId('warnungen');
    warnings.textContent = current.Warnung.Zeile;
    warnings.classList.toggle('aktiv', current.Warnung.Typ !== null);
    if (lastTimeText === null) performance.mark('halvane-werte');
    lastTimeText = current.Zeittext;
    byId('zeit').textContent = 'Werte vom ' + current.Zeittext;
    const fingerprint = current.TlsFingerprint || null;
    byId('tls').hidden = fingerprint === null;
    byId('fingerabdruck').textContent = fingerprint === null ? '' : fingerprint;
  }

  function showConnected(connected) {
    const banner = byId('verbindung');
    banner.hidden = connected;
    if (!connected) {
      banner.textContent = lastTimeText === null
        ? 'Keine Verbindung zur Station'
        : 'Keine Verbindung zur Station – die Werte sind vom ' + lastTimeText;
    }
  }

  async function fetchFrom(url) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), TIMEOUT_MS);
    try {
      const response = await fetch(url, { cache: 'no-cache', signal: controller.signal });
      if (!response.ok) throw new Error(url + ': ' + response.status);
      return response;
    } finally {
      clearTimeout(timer);
    }
  }

  async function poll() {
    try {
      const current = await (await fetchFrom('/api/current')).json();
      // The values and the banner change together, so that new values never
      // stand under the message that the station does not answer.
      showCurrent(current);
      showConnected(true);
      if (charts.size) {
        const response = await fetchFrom('/api/history');
        const tag = response.headers.get('ETag');
        if (tag === null || tag !== lastHistoryTag) {
          const history = await response.json();
          showHistory(history.Zeilen, Date.parse(current.Timestamp));
          if (lastHistoryTag === null) performance.mark('halvane-diagramme');
          lastHistoryTag = tag;
        }
      }
    } catch (error) {
      showConnected(false);
    }
    setTimeout(poll, POLL_MS);
  }

  function start() {
    if (typeof Chart === 'undefined') {
      byId('ohne-diagramme').hidden = false;
      document.querySelectorAll('.verlauf figure').forEach((f) => { f.hidden = true; });
    } else {
      QUANTITIES.forEach(makeChart);
      charts.forEach(applyAxes);
    }
    poll();
  }

  if (typeof document !== 'undefined') start();

  return {
    formatG6, formatValue, formatDegrees, sourceMark, timeText, hourMinute, median, chartPoints,
    markerRadii, niceStep, valueAxis, timeAxis, timeRange, charts,
  };
})();
