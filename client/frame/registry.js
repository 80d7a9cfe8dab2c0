// Named values fetched with their family's chunk on first use: the pages, and helpers other
// modules look up by name (search suggestions, the desktop's reminders, update check and
// notifications, offline set-up). Which family holds which name, and how each family's
// modules are fetched, is set once at start-up (`useFamilies`); values that travel in the
// entry chunk are added directly.
export const Registry = {
  byName: new Map(),
  // Name → family folder.
  names: {},
  // Folder → loaders of its modules; tests replace it.
  families: new Map(),
  loading: new Map(),

  useFamilies(names, families) {
    Registry.names = names;
    Registry.families = families;
  },

  register(name, value) {
    Registry.byName.set(name, value);
  },

  // Registers every export of a loaded module, keeping names already taken.
  add(mod) {
    for (const [name, value] of Object.entries(mod)) {
      if (!Registry.byName.has(name)) Registry.register(name, value);
    }
  },

  // The value when its family is loaded, else null (see `load`).
  get(name) {
    return Registry.byName.get(name) ?? null;
  },

  // Fetches a family's chunk once; a failed fetch (a file missing after an update, the
  // service gone) may be retried by the next call.
  loadFamily(family) {
    let pending = Registry.loading.get(family);
    if (!pending) {
      const loaders = Registry.families.get(family) ?? [];
      pending = Promise.all(loaders.map((load) => load())).then((mods) => mods.forEach(Registry.add));
      pending.catch(() => Registry.loading.delete(family));
      Registry.loading.set(family, pending);
    }
    return pending;
  },

  // The named value, fetching its family's chunk first when needed; null when no module
  // exports it.
  async load(name) {
    if (Registry.byName.has(name)) return Registry.byName.get(name);
    const family = Registry.names[name];
    if (family) await Registry.loadFamily(family);
    return Registry.get(name);
  },

  // Calls `use` with the named value as soon as it is there, without making the caller wait;
  // a value that never comes (or a family that fails to load) is silently skipped.
  use(name, use) {
    const now = Registry.get(name);
    if (now != null) return void use(now);
    Registry.load(name).then(
      (value) => value != null && use(value),
      () => {},
    );
  },

  // Fetches the remaining families one at a time while the page has nothing else to do.
  prefetch(idle = globalThis.requestIdleCallback ?? ((fn) => setTimeout(fn, 200))) {
    const queue = [...Registry.families.keys()].filter((f) => !Registry.loading.has(f));
    const next = () => {
      const family = queue.shift();
      if (!family) {
        // Every family is in: the page's scripts and style sheets are all loaded from here on.
        globalThis.performance?.mark?.('selvaro-prefetched');
        return;
      }
      Registry.loadFamily(family).then(
        () => idle(next),
        () => idle(next),
      );
    };
    idle(next);
  },
};
