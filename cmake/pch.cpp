// The source the shared precompiled header is built with; it holds nothing of its own.
