// The expected-SFS run mode (models whose data type is FREQ, without -M):
// the observed spectra are read, n genealogies give the model's expected
// spectra, whose likelihood joins the run's likelihood file, one line per
// iteration, and which are written as spectrum files when the model asks for
// them (OUTEXP).
#pragma once

#include "app/main_flow.h"

// Adds the two handlers of this mode (readObservedSFS, expectedSFS) to modes.
// They share the observed spectra and the likelihood file for the whole run.
void addExpectedSFSMode(TRunModes& modes);
