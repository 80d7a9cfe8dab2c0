// The main thread's costs while a page loads, from Chromium's own trace: each trace event's
// self time (its duration less the events nested in it), summed by kind, between navigation
// start and a condition of the page. Time the main thread spends in no event at all is
// waiting: on the network, the service, the disk.
const CATEGORIES = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'v8.execute',
  'v8',
  'blink',
  'loading',
  'blink.user_timing',
].join(',');

// Trace event names as a reader of the table knows them.
const KINDS = {
  'v8.compileModule': 'script compile',
  'v8.compile': 'script compile',
  'V8.CompileCode': 'script compile',
  'v8.produceModuleCache': 'script compile',
  'v8.evaluateModule': 'script evaluation',
  EvaluateScript: 'script evaluation',
  FunctionCall: 'script (callbacks, timers, promises)',
  RunMicrotasks: 'script (callbacks, timers, promises)',
  TimerFire: 'script (callbacks, timers, promises)',
  EventDispatch: 'script (callbacks, timers, promises)',
  FireAnimationFrame: 'script (callbacks, timers, promises)',
  'v8.run': 'script (callbacks, timers, promises)',
  'V8.Execute': 'script (callbacks, timers, promises)',
  ParseHTML: 'HTML parse',
  ParseAuthorStyleSheet: 'style sheet parse',
  UpdateLayoutTree: 'style recalculation',
  RecalculateStyles: 'style recalculation',
  Layout: 'layout',
  PrePaint: 'paint',
  Paint: 'paint',
  PaintImage: 'paint',
  Layerize: 'paint',
  UpdateLayer: 'paint',
  Commit: 'paint',
  MinorGC: 'garbage collection',
  MajorGC: 'garbage collection',
  'V8.GCScavenger': 'garbage collection',
  'V8.GC_MC_BACKGROUND_MARKING': 'garbage collection',
  'BlinkGC.AtomicPhase': 'garbage collection',
  ResourceReceivedData: 'network callbacks',
  ResourceReceiveResponse: 'network callbacks',
  ResourceFinish: 'network callbacks',
  ResourceSendRequest: 'network callbacks',
  'Decode Image': 'image decode',
  ImageDecodeTask: 'image decode',
};

// Blink's own wrappers, by what they wrap.
const PREFIXES = [
  [/^(DocumentLoader::|ResourceFetcher|HTMLDocumentParser::|ResourceLoad)/, 'document and resource loading'],
  [/^(LocalFrameView::|WebFrameWidgetImpl::|Blink\.(Layout|Style)|Document::update)/, 'style and layout'],
  [/^(LocalWindowProxy::|InstallConditionalFeatures|V8ContextSnapshot)/, 'script context set-up'],
  [/^(HTMLParserScriptRunner|PendingScript::|ModuleScript|ScriptRunner)/, 'script evaluation'],
  [/^V8\.GC/, 'garbage collection'],
];

function kindOf(name) {
  return KINDS[name] ?? PREFIXES.find(([re]) => re.test(name))?.[1] ?? 'other main-thread work';
}

export const WAITING = 'waiting (network, service, disk)';

// Starts a trace, runs `load` (which navigates and waits for the page), and returns
// { total, costs: [{kind, ms}] } for the main thread of the page's renderer, from navigation
// start to the page's `performance.now()` value that `until` returns.
export async function traceLoad(page, load, until) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { categories: CATEGORIES, transferMode: 'ReportEvents' });
  await load();
  const endAt = await page.evaluate(until);
  await cdp.send('Tracing.end');
  await done;
  await cdp.detach();
  return costsOf(events, endAt);
}

function costsOf(events, endAtPageMs) {
  // The renderer main thread that navigated: the one with the navigation start mark of the
  // page's document.
  const names = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args?.name);
  const navStarts = events.filter((e) => e.name === 'navigationStart' && names.get(`${e.pid}:${e.tid}`) === 'CrRendererMain');
  // The page's own document names its address; the renderer also marks starts with no address
  // (the initial empty document and later ones), which are not this load's.
  const nav = navStarts.filter((e) => /^https?:/.test(e.args?.data?.documentLoaderURL ?? '')).at(-1);
  if (!nav) return { total: 0, costs: [] };
  const start = nav.ts;
  const end = start + endAtPageMs * 1000;
  const thread = events
    .filter((e) => e.pid === nav.pid && e.tid === nav.tid && e.ph === 'X' && e.dur > 0 && e.ts < end && e.ts + e.dur > start)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map();
  const stack = [];
  let busy = 0;
  const clip = (e) => Math.max(0, Math.min(e.ts + e.dur, end) - Math.max(e.ts, start));
  for (const e of thread) {
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
    const parent = stack.at(-1);
    const kind = kindOf(e.name);
    const ms = clip(e) / 1000;
    self.set(kind, (self.get(kind) ?? 0) + ms);
    if (parent) {
      const pk = parent.kind;
      self.set(pk, (self.get(pk) ?? 0) - ms);
    } else {
      busy += ms;
    }
    e.kind = kind;
    stack.push(e);
  }
  const total = endAtPageMs;
  self.set(WAITING, Math.max(0, total - busy));
  const costs = [...self.entries()]
    .filter(([, ms]) => ms > 0.05)
    .map(([kind, ms]) => ({ kind, ms }))
    .sort((a, b) => b.ms - a.ms);
  return { total, costs };
}
