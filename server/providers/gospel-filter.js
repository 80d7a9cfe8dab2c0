// The filter that keeps video results to Christian and gospel songs. It reads what a
// search result carries — the title and the channel — and decides by fixed rules:
//
//  1. A result of less than 60 s or more than 20 min is not a song (clips, sermons, whole
//     services, live streams without a length).
//  2. A result naming something that is not a song to play along with (a reaction, a
//     sermon, a trailer, a lesson…) or that mocks the faith is refused, whatever else it says.
//  3. Otherwise it passes with one strong term (worship, gospel, hymn, Jesus, louange,
//     alabanza, louvor, 찬양…, or a known worship artist or channel), or with two
//     different weak terms (God, Lord, grace, glory, holy, choir…): "God's Plan" alone
//     does not pass, "Amazing Grace" by a choir does.
//
// Terms are matched without case or accents, as whole words (Korean terms inside words,
// since particles attach to them). `matched` lists the terms that let a result through.
export const MIN_SECONDS = 60;
export const MAX_SECONDS = 20 * 60;

export const STRONG_TERMS = [
  // English
  'worship', 'gospel', 'praise', 'hymn', 'hymns', 'jesus', 'christ', 'christian', 'hallelujah', 'alleluia',
  'messiah', 'savior', 'saviour', 'holy spirit', 'our god', 'of god', 'the lord', 'our lord', 'psalm', 'psalms',
  // French
  'louange', 'louanges', 'adoration', 'cantique', 'cantiques', 'seigneur', 'saint esprit', 'chretien', 'chretienne',
  // Spanish
  'alabanza', 'alabanzas', 'adoracion', 'cristiana', 'cristiano', 'jesucristo', 'himno', 'himnos',
  // Portuguese
  'louvor', 'adoracao', 'crista', 'cristao', 'hino', 'hinos',
  // Kiswahili
  'mungu', 'yesu', 'sifa', 'kuabudu', 'injili',
  // Yorùbá
  'olorun', 'ijosin', 'iyin', 'jesu',
  // Igbo
  'chukwu', 'chineke', 'jisos', 'otuto',
  // isiZulu
  'unkulunkulu', 'ukudumisa', 'amahubo',
  // Korean
  '찬양', '예배', '찬송', '예수', '하나님', '주님',
  // German
  'lobpreis', 'anbetung', 'kirchenlied',
  // Worship artists and channels whose titles rarely say what they are
  'hillsong', 'bethel music', 'elevation worship', 'maverick city', 'jesus culture', 'planetshakers', 'upperroom',
  'housefires', 'gateway worship', 'chris tomlin', 'matt redman', 'kari jobe', 'phil wickham', 'lauren daigle',
  'casting crowns', 'mercyme', 'brandon lake', 'cody carnes', 'tauren wells', 'zach williams', 'don moen',
  'kirk franklin', 'cece winans', 'tasha cobbs', 'travis greene', 'fred hammond', 'marvin sapp', 'israel houghton',
  'sinach', 'nathaniel bassey', 'mercy chinwo', 'dunsin oyekan', 'moses bliss', 'frank edwards', 'tim godfrey',
  'dena mwana', 'moise mbiye', 'marcos witt', 'jesus adrian romero', 'miel san marcos', 'christine d clario',
  'aline barros', 'fernandinho', 'gabriela rocha', 'diante do trono', 'isaias saad', 'rose muhando',
  'christina shusho', 'tope alabi', 'joyous celebration', 'benjamin dube', 'rebecca malope', 'spirit of praise',
  '마커스', '어노인팅', '제이어스', 'outbreakband', 'feiert jesus', 'albert frey',
];

export const WEAK_TERMS = [
  'god', 'lord', 'holy', 'grace', 'glory', 'heaven', 'faith', 'church', 'choir', 'spirit', 'blessed', 'blessing',
  'cross', 'amen', 'dieu', 'eglise', 'dios', 'senor', 'iglesia', 'deus', 'senhor', 'igreja', 'gott', 'herr',
  'kirche', 'bwana', 'oluwa', 'inkosi', 'nkosi',
];

export const REJECT_TERMS = [
  'reaction', 'reacts', 'reacting', 'parody', 'prank', 'trailer', 'podcast', 'interview', 'sermon', 'preaching',
  'predication', 'predicacion', 'pregacao', 'documentary', 'tutorial', 'lesson', 'how to play', 'full service',
  'sunday service', 'asmr', 'meme', 'satan', 'satanic', 'lucifer', 'antichrist', 'atheist',
];

// Lower case, accents off, every run of anything but letters and digits one space.
export function normalise(text) {
  return ` ${String(text ?? '')
    .normalize('NFKD')
    .replace(/\p{M}+/gu, '')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim()} `;
}

const HANGUL = /\p{Script=Hangul}/u;
// Hangul decomposes under NFKD; compare both sides recomposed.
const compose = (text) => text.normalize('NFC');

function finder(terms) {
  const prepared = terms.map((term) => {
    const n = compose(normalise(term).trim());
    return { term, n, inside: HANGUL.test(term) };
  });
  return (text) => {
    const hay = compose(text);
    return prepared.filter(({ n, inside }) => (inside ? hay.includes(n) : hay.includes(` ${n} `))).map(({ term }) => term);
  };
}

const findStrong = finder(STRONG_TERMS);
const findWeak = finder(WEAK_TERMS);
const findReject = finder(REJECT_TERMS);

// { pass, matched, reason } for one video result ({ title, channel, duration }).
export function judgeVideo(video) {
  const duration = Number(video?.duration) || 0;
  if (duration < MIN_SECONDS) return { pass: false, matched: [], reason: 'too short' };
  if (duration > MAX_SECONDS) return { pass: false, matched: [], reason: 'too long' };
  const text = normalise(`${video?.title ?? ''} ${video?.channel ?? ''}`);
  const refused = findReject(text);
  if (refused.length) return { pass: false, matched: [], reason: `not a song: ${refused[0]}` };
  const strong = findStrong(text);
  const weak = findWeak(text);
  const matched = [...strong, ...weak];
  if (strong.length || weak.length >= 2) return { pass: true, matched, reason: '' };
  return { pass: false, matched: [], reason: 'no Christian or gospel term' };
}

// The passing results, each with its `matched` terms.
export function gospelOnly(videos) {
  const kept = [];
  for (const v of videos) {
    const verdict = judgeVideo(v);
    if (verdict.pass) kept.push({ ...v, matched: verdict.matched });
  }
  return kept;
}
