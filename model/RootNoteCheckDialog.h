#pragma once

// The warning box of the root-note check, apart from the check itself so that the check stays
// usable without a window.

/** Shows the "Check root notes" warning asynchronously (attached to no component, one "OK"
    button, no callback) and returns at once. Message thread only. */
void showCheckRootNotesDialog();
