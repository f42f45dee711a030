// The assistant widget arrives with the assistant; until then this script only marks its place.
export const assistantReady = false;
