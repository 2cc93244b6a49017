// Carries the precompiled headers that libraries reuse.
