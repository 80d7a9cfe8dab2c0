// Response schemas of song records: the list record and the full record.
export const songListSchema = {
  type: 'object',
  properties: {
    id: { type: 'string' },
    title: { type: 'string' },
    artist: { type: 'string' },
    key: { type: 'string' },
    bpm: { type: 'number' },
    duration: { type: 'number' },
    category: { type: 'string' },
    album: { type: 'string' },
    year: { type: 'string' },
    thumbnail: { type: 'string' },
    youtubeId: { type: 'string' },
    nBeats: { type: 'integer' },
    hasChords: { type: 'boolean' },
    demo: { type: 'boolean' },
    plays: { type: 'integer' },
    createdAt: { type: 'number' },
    audioUrl: { type: 'string' },
    chords: { type: 'array', items: { type: 'string' } },
    changes: { type: 'string' },
  },
};

export const songFullSchema = {
  type: 'object',
  properties: {
    ...songListSchema.properties,
    beats: { type: 'array', items: { type: 'number' } },
    chordSpans: {
      type: 'array',
      items: { type: 'object', properties: { t: { type: 'number' }, c: { type: 'string' } } },
    },
    timeSig: { type: 'string' },
    timeSignature: { type: 'string' },
    downbeat: { type: 'integer' },
    alternatives: {
      type: 'array',
      items: {
        type: 'array',
        items: { type: 'object', properties: { label: { type: 'string' }, score: { type: 'number' } } },
      },
    },
    vocabulary: { type: 'string' },
    analyzedAt: { type: 'number' },
    sectionNames: { type: 'object', additionalProperties: { type: 'string' } },
    updatedAt: { type: 'number' },
  },
};

