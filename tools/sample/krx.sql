-- The working database of the sample product: an older structure with data.
CREATE TABLE Clients (
    ID INTEGER PRIMARY KEY,
    Name VARCHAR(40),
    Born DATETIME,
    OldCode VARCHAR(5)
);
CREATE TABLE Orders (
    ID INTEGER PRIMARY KEY,
    ClientID INTEGER,
    Amount DOUBLE
);
CREATE TABLE Leftovers (ID INTEGER PRIMARY KEY, Note TEXT);
INSERT INTO Clients (ID, Name, Born, OldCode) VALUES
    (1, 'Анна Петрова', '1970-05-01 00:00:00', 'A1'),
    (2, 'Иван Сидоров', '1982-11-23 00:00:00', 'B2'),
    (3, 'Ольга Смирнова', NULL, NULL);
INSERT INTO Orders (ID, ClientID, Amount) VALUES
    (1, 1, 1250.5), (2, 1, 99.99), (3, 2, 4000), (4, 3, 10);
INSERT INTO Leftovers (ID, Note) VALUES (1, 'no longer in the template');
