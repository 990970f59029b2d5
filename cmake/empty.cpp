// Keeps a folder that has no sources yet a valid library.
