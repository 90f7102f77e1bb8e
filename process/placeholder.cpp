// Placeholder: removed once the directory has code.
