// Keeps the sample library non-empty while its writer is being built.
