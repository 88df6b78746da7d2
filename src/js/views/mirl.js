// Mirl assistant view. Its conversation is not wired yet: entering registers no sidecar
// listeners, so leaving has none to remove.

export function initMirl() {}

export function cleanupMirl() {}
