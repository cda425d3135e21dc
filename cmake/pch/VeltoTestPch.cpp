// The source of the shared test header build.
