-- The template database of the sample product: the structure the working
-- database is brought to.
CREATE TABLE Clients (
    ID INTEGER PRIMARY KEY,
    Name VARCHAR(60) NOT NULL,
    Phone VARCHAR(20),
    Born DATETIME
);
CREATE INDEX ByName ON Clients (Name);
CREATE TABLE Orders (
    ID INTEGER PRIMARY KEY,
    ClientID INTEGER REFERENCES Clients (ID),
    Amount CURRENCY,
    Placed DATETIME
);
CREATE TABLE Payments (
    ID INTEGER PRIMARY KEY,
    OrderID INTEGER REFERENCES Orders (ID),
    Paid CURRENCY
);
CREATE VIEW BigOrders AS SELECT * FROM Orders WHERE Amount > 1000;
