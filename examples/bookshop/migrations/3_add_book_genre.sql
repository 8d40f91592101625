-- Every book gets a genre; existing rows become fiction.
ALTER TABLE books
    ADD COLUMN genre ENUM('fiction', 'poetry', 'essay') NOT NULL DEFAULT 'fiction';
