CREATE TABLE books (
    id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    author_id BIGINT NOT NULL,
    title VARCHAR(200) NOT NULL,
    pages INT UNSIGNED NULL,
    rating DOUBLE NULL,
    CONSTRAINT books_author FOREIGN KEY (author_id) REFERENCES authors (id)
);
