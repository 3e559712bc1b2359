// The tracks and the drone window's chase share when the first answer came
// and which step the tracks are at.
import type { ChaseState } from '../../lib/stage/draw-drone';

export const chaseState: ChaseState = { first: null, firstAnswer: null, step: 0 };
