// Keeps a library well-formed while its directory is still empty.
