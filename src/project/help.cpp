// Placeholder until this piece is built.
