#pragma once

// Prepares the model points of the head figure (once, at start-up).
void InitHeadModel();
